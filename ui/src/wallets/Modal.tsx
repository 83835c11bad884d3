// A modal dialog: focus moves into it on opening and back to where it was on closing, Escape
// closes it, Tab and Shift+Tab stay inside, the page behind is inert.
import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { usePrefs } from "../shell/Prefs";

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Dialogs open at once (a confirmation over a dialog): the page stays inert until the last closes.
let openModals = 0;

interface Props {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  testId?: string;
  // Which element takes the focus first (a selector inside the dialog); else the first field.
  initialFocus?: string;
}

export function Modal({ title, onClose, children, footer, wide, testId, initialFocus }: Props) {
  const { t } = usePrefs();
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const root = document.getElementById("root");
    openModals += 1;
    root?.setAttribute("inert", "");
    const el = box.current;
    const first = (initialFocus && el?.querySelector<HTMLElement>(initialFocus)) || el?.querySelector<HTMLElement>("input, select, textarea") || el?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? el)?.focus();
    return () => {
      openModals -= 1;
      if (openModals === 0) root?.removeAttribute("inert");
      if (before && document.contains(before)) before.focus();
    };
    // the focus moves in once, when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      close.current();
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((x) => x.offsetParent !== null || x === document.activeElement);
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (e.shiftKey && (document.activeElement === first || document.activeElement === box.current)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && close.current()}>
      <div ref={box} className={`modal${wide ? " wide" : ""}`} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} onKeyDown={onKeyDown} data-testid={testId}>
        <header className="modal-head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="btn ghost icon" aria-label={t("Cerrar")} onClick={() => close.current()}>
            ×
          </button>
        </header>
        <div className="modal-body">{children}</div>
        {footer && <footer className="modal-foot">{footer}</footer>}
      </div>
    </div>,
    document.body,
  );
}

// A yes/no question in its own modal.
export function Confirm({ title, text, detail, yes, busy, onYes, onClose }: { title: string; text: string; detail?: string; yes: string; busy?: string | null; onYes: () => void; onClose: () => void }) {
  const { t } = usePrefs();
  return (
    <Modal
      title={title}
      onClose={onClose}
      testId="confirm"
      initialFocus=".modal-foot .btn"
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t("Cancelar")}
          </button>
          <button type="button" className="btn danger" disabled={!!busy} onClick={onYes}>
            {busy ?? yes}
          </button>
        </>
      }
    >
      <p>{text}</p>
      {detail && <p className="muted small">{detail}</p>}
    </Modal>
  );
}
