// The as-of date control of the figure screens: a text field in the app's date order (empty reads
// "Hoy"), a calendar in the interface's language whose latest day is today, a clear button, and a
// small spinner with "Calculando…" while figures are recalculated.
import { useEffect, useId, useRef, useState } from "react";
import { format } from "date-fns";
import { DayPicker, type Modifiers } from "react-day-picker";
import { enUS, es } from "react-day-picker/locale";
import "react-day-picker/style.css";
import { datePattern, formatDate, parseDateInput } from "../format/format";
import { useAsOf } from "./AsOf";
import { Icon } from "./Icons";
import { usePrefs } from "./Prefs";

// The calendar works on local dates; the app on YYYY-MM-DD texts.
function toLocalDate(iso: string): Date {
  const [y, m, d] = iso.split("-").map(Number) as [number, number, number];
  return new Date(y, m - 1, d);
}
function toIso(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
}

// English day names without ordinals ("Saturday, June 1, 2024", not "June 1st"), so that the
// spoken name holds the number the button shows.
function englishDayLabel(date: Date, modifiers: Modifiers): string {
  const label = format(date, "EEEE, MMMM d, yyyy");
  return `${modifiers.today ? "Today, " : ""}${label}${modifiers.selected ? ", selected" : ""}`;
}

export function DateControl() {
  const { t, lang, formatsVersion } = usePrefs();
  const { asOf, today, setAsOf, recalculating } = useAsOf();
  const shown = asOf ? formatDate(asOf) : "";
  const [draft, setDraft] = useState(shown);
  const [invalid, setInvalid] = useState(false);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const hintId = useId();
  const calendarId = useId();

  // The field follows the chosen date and the date order.
  useEffect(() => {
    setDraft(shown);
    setInvalid(false);
  }, [shown, formatsVersion]);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) setOpen(false);
    };
    window.addEventListener("mousedown", outside);
    return () => window.removeEventListener("mousedown", outside);
  }, [open]);

  const commit = () => {
    const text = draft.trim();
    if (text === "") {
      setAsOf(null);
      setInvalid(false);
      return;
    }
    const iso = parseDateInput(text);
    if (!iso) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    setAsOf(iso);
    // A day after today reads as today: the field shows what was applied.
    setDraft(iso <= today ? formatDate(iso) : "");
  };
  const closeCalendar = () => {
    setOpen(false);
    opener.current?.focus();
  };
  const pattern = datePattern(lang === "en" ? "y" : "a");

  return (
    <span className="asof" ref={box}>
      <span className={`asof-field${invalid ? " invalid" : ""}`}>
        <input
          type="text"
          inputMode="numeric"
          autoComplete="off"
          aria-label={t("Fecha de los datos")}
          aria-describedby={hintId}
          aria-invalid={invalid || undefined}
          data-testid="asof-date"
          placeholder={t("Hoy")}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            if (e.key === "Escape") {
              setDraft(shown);
              setInvalid(false);
            }
          }}
        />
        <span id={hintId} className="sr-only">
          {invalid ? t("Fecha no válida; escríbela como {patron}", { patron: pattern }) : pattern}
        </span>
        <button
          type="button"
          ref={opener}
          className="asof-open"
          aria-label={t("Elegir la fecha en el calendario")}
          aria-haspopup="dialog"
          aria-expanded={open}
          aria-controls={open ? calendarId : undefined}
          onClick={() => setOpen(!open)}
          data-testid="asof-calendar-open"
        >
          <Icon name="calendar" size={16} />
        </button>
      </span>
      {open && (
        <div
          id={calendarId}
          className="asof-popover"
          role="dialog"
          aria-label={t("Calendario")}
          data-testid="asof-calendar"
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              closeCalendar();
            }
          }}
        >
          <DayPicker
            mode="single"
            locale={lang === "en" ? enUS : es}
            labels={lang === "en" ? { labelDayButton: englishDayLabel } : undefined}
            weekStartsOn={1}
            captionLayout="dropdown"
            startMonth={new Date(1970, 0)}
            endMonth={toLocalDate(today)}
            defaultMonth={toLocalDate(asOf ?? today)}
            selected={asOf ? toLocalDate(asOf) : undefined}
            disabled={{ after: toLocalDate(today) }}
            autoFocus
            onSelect={(day) => {
              setAsOf(day ? toIso(day) : null);
              closeCalendar();
            }}
          />
        </div>
      )}
      {asOf && (
        <button type="button" className="btn ghost small" onClick={() => setAsOf(null)} aria-label={t("Volver a hoy")} title={t("Volver a hoy")}>
          ×
        </button>
      )}
      {recalculating && (
        <span className="recalc" data-testid="recalculating">
          <span className="spinner small" aria-hidden="true" />
          {t("Calculando…")}
        </span>
      )}
    </span>
  );
}
