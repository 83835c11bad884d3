// The "i" button next to a section title with what the section shows and what to look at.
import { useEffect, useId, useRef, useState } from "react";
import { usePrefs } from "./Prefs";

export function HelpBubble({ title, what, how }: { title: string; what: string; how: string }) {
  const { t, helpLevel } = usePrefs();
  const [open, setOpen] = useState(false);
  const id = useId();
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("keydown", onKey);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("scroll", close, true);
    };
  }, [open]);
  if (helpLevel === "none") return null;
  return (
    <span className="help" ref={ref} onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <button
        type="button"
        className="help-btn"
        aria-label={`${t("Qué es esto")}: ${t(title)}`}
        aria-describedby={open ? id : undefined}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onClick={() => setOpen((o) => !o)}
      >
        i
      </button>
      {open && (
        <span className="help-tip" role="tooltip" id={id}>
          <strong>{t(title)}</strong>
          <span>{t(what)}</span>
          <span>
            <em>{t("Qué mirar")}:</em> {t(how)}
          </span>
        </span>
      )}
    </span>
  );
}
