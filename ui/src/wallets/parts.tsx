// Small pieces shared by the wallet screens and dialogs.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../api/client";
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
export function SortHeaders<K extends string>({ columns, order, sort, onSort, onMove, resize }: { columns: SortColumn<K>[]; order: number[]; sort: { key: K; desc: boolean }; onSort: (key: K) => void; onMove: (from: number, to: number) => void; resize?: { label: string; widths: (number | null)[]; set: (column: number, width: number) => void; save: () => void } }) {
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
            {resize && <ResizeHandle label={`${resize.label}: ${c.title}`} column={ci} width={resize.widths[ci] ?? null} onResize={resize.set} onDone={resize.save} />}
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

// Column widths set by dragging a header's edge (or with the arrow keys on it), kept in the user
// setting "colWidths:<id>" by column index; a column without a width takes what it needs.
export function useColWidths(tableId: string, columns: number) {
  const [widths, setWidths] = useState<(number | null)[]>(() => Array(columns).fill(null));
  const latest = useRef(widths);
  latest.current = widths;
  useEffect(() => {
    let live = true;
    api
      .getSetting<unknown>(`colWidths:${tableId}`)
      .then((v) => {
        if (!live || !Array.isArray(v) || v.length !== columns) return;
        setWidths(v.map((x) => (typeof x === "number" && x >= MIN_WIDTH && x <= MAX_WIDTH ? x : null)));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [tableId, columns]);
  const set = useCallback((column: number, width: number) => {
    // Kept at once as well, so that a save right after sends the new width.
    const next = latest.current.map((x, i) => (i === column ? Math.round(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, width))) : x));
    latest.current = next;
    setWidths(next);
  }, []);
  const save = useCallback(() => {
    api.putSetting(`colWidths:${tableId}`, latest.current).catch(() => undefined);
  }, [tableId]);
  return { widths, set, save };
}

const MIN_WIDTH = 48;
const MAX_WIDTH = 600;

// The edge of a header cell that resizes its column.
export function ResizeHandle({ label, column, width, onResize, onDone }: { label: string; column: number; width: number | null; onResize: (column: number, width: number) => void; onDone: () => void }) {
  const cellWidth = (el: HTMLElement) => el.closest("th")?.getBoundingClientRect().width ?? 100;
  return (
    <span
      className="col-resize"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={width ?? 0}
      aria-valuemin={0}
      aria-valuemax={MAX_WIDTH}
      tabIndex={0}
      draggable={false}
      onDragStart={(e) => e.preventDefault()}
      onClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => {
        e.preventDefault();
        e.stopPropagation();
        const el = e.currentTarget;
        const start = e.clientX;
        const width = cellWidth(el);
        el.setPointerCapture(e.pointerId);
        const move = (ev: PointerEvent) => onResize(column, width + ev.clientX - start);
        const up = () => {
          el.removeEventListener("pointermove", move);
          el.removeEventListener("pointerup", up);
          onDone();
        };
        el.addEventListener("pointermove", move);
        el.addEventListener("pointerup", up);
      }}
      onKeyDown={(e) => {
        if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
        e.preventDefault();
        onResize(column, cellWidth(e.currentTarget) + (e.key === "ArrowRight" ? 16 : -16));
        onDone();
      }}
    />
  );
}
