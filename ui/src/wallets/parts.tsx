// Small pieces shared by the wallet screens and dialogs.
import type { ReactNode } from "react";
import type { WalletSummary } from "../api/types";
import { DraggableHeader } from "../shell/colOrder";

// A failure announced where it happened.
export function FormError({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p className="form-error" role="alert">
      {text}
    </p>
  );
}

// The wallet choice of a dialog, each shown as "<name> · <currency>".
export function WalletSelect({ label, value, wallets, disabled, onChange }: { label: string; value: string; wallets: WalletSummary[]; disabled?: boolean; onChange: (id: string) => void }) {
  return (
    <label className="field">
      <span>{label}</span>
      <select value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
        {wallets.map((w) => (
          <option key={w.id} value={w.id}>
            {w.name} · {w.currency}
          </option>
        ))}
      </select>
    </label>
  );
}

export interface SortColumn<K> {
  title: string;
  sort: K | null;
  numeric?: boolean;
}

// The header cells of a table whose columns sort on a click and reorder by dragging (the last
// place fixed); `order` lists the column indexes in their shown order.
export function SortHeaders<K extends string>({ columns, order, sort, onSort, onMove }: { columns: SortColumn<K>[]; order: number[]; sort: { key: K; desc: boolean }; onSort: (key: K) => void; onMove: (from: number, to: number) => void }) {
  return (
    <>
      {order.map((ci, pos) => {
        const c = columns[ci]!;
        const active = c.sort !== null && sort.key === c.sort;
        let content: ReactNode = c.title;
        if (c.sort) {
          content = (
            <button type="button" className={`sort-btn${c.numeric ? " num" : ""}`} onClick={() => onSort(c.sort!)}>
              {c.title}
              {active && <span aria-hidden="true">{sort.desc ? " ▾" : " ▴"}</span>}
            </button>
          );
        }
        return (
          <DraggableHeader key={ci} position={pos} onMove={onMove} fixed={pos === order.length - 1}>
            {content}
          </DraggableHeader>
        );
      })}
    </>
  );
}

// Clicking the sorted column turns its direction; another column sorts descending, names ascending.
export function nextSort<K extends string>(current: { key: K; desc: boolean }, key: K, nameKey: K): { key: K; desc: boolean } {
  return current.key === key ? { key, desc: !current.desc } : { key, desc: key !== nameKey };
}

// The end of a dialog's footer: cancel, then its one action.
export function CancelAnd({ cancel, onCancel, label, disabled, onClick, testId }: { cancel: string; onCancel: () => void; label: string; disabled?: boolean; onClick: () => void; testId?: string }) {
  return (
    <>
      <span className="spacer" />
      <button type="button" className="btn" onClick={onCancel}>
        {cancel}
      </button>
      <button type="button" className="btn primary" data-testid={testId} disabled={disabled} onClick={onClick}>
        {label}
      </button>
    </>
  );
}

// A dialog's form: Enter in a field runs the dialog's action.
export function EnterForm({ onSubmit, children }: { onSubmit: () => void; children: ReactNode }) {
  return (
    <form
      className="form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
      <button type="submit" hidden />
    </form>
  );
}
