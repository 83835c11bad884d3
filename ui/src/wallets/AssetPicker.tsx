// The asset field wherever an asset code is entered: a combobox over the caller's local entries,
// the catalogue's hits and, while the price source is Yahoo Finance, its online search, with the
// notices that guide the typing and the footer actions. The core decides what matches, what is
// new and when the online search runs (POST /api/catalog/picker); this field lays it out, keeps
// the requests in order (pickerSearch.ts) and resolves an ISIN-shaped pick to a ticker.
import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { call, hostCommand } from "../api/client";
import type { PickerAnswer } from "../api/types";
import { usePrefs } from "../shell/Prefs";
import { useToasts } from "../shell/Toasts";
import { AssetAvatar } from "./AssetAvatar";
import { createPickerSearch, quoted, type PickerSearch, type PickerSearchState } from "./pickerSearch";
import "./picker.css";

export interface AssetChoice {
  ticker: string;
  name?: string | null;
  color?: string | null;
  letter?: string | null;
  // Where it comes from: this wallet, another wallet, the metals, the catalogue, the source.
  group: "own" | "other" | "metal" | "catalog" | "online";
  // The line under the name (catalogue and online hits).
  detail?: string;
  // For assets of other wallets: the wallet that holds it.
  walletName?: string;
  // For local entries: the label of the asset's type, as the core gives it.
  typeLabel?: string | null;
  // For catalogue hits: the row's symbol and the code shown (its ISIN when it has the shape).
  symbol?: string;
  code?: string;
  isin?: string | null;
}

const GROUP_TITLES = { own: "En esta cartera", other: "En otras carteras", metal: "Metales" } as const;
const LIMIT = 40;
const EXAMPLE_ISIN = "IE00B03HCZ61";

type Action = "search" | "retry" | "browser" | "nocode";
type Item = { id: string; choice: AssetChoice; action?: undefined } | { id: string; action: Action; title: string; sub: string; choice?: undefined };
interface Group {
  key: string;
  title: string;
  items: Item[];
}

function catalogChoice(h: PickerAnswer["catalog"][number]): AssetChoice {
  return { ticker: h.symbol, name: h.name, letter: h.letter, detail: h.detail, group: "catalog", symbol: h.symbol, code: h.code, isin: h.isin ?? null };
}

interface Props {
  label: string;
  value: string;
  // The local entries: positions (with their wallet), metals.
  choices: AssetChoice[];
  onChange: (text: string) => void;
  onPick: (choice: AssetChoice) => void;
  // Catalogue and online hits besides the local entries (off: the local entries only).
  search?: boolean;
  // "Seguir sin código": offered when given.
  onNoCode?: () => void;
  error?: string | null;
  placeholder?: string;
  disabled?: boolean;
}

export function AssetPicker({ label, value, choices, onChange, onPick, search: searching = true, onNoCode, error, placeholder, disabled }: Props) {
  const { t } = usePrefs();
  const toasts = useToasts();
  const id = useId();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [picked, setPicked] = useState<AssetChoice | null>(null);
  const [resolving, setResolving] = useState(false);
  const [found, setFound] = useState<PickerSearchState>({ text: "", plan: null, current: false, planFailed: false, online: { status: "idle" } });
  const touch = useMemo(() => typeof window !== "undefined" && !!window.matchMedia?.("(pointer: coarse)").matches, []);

  // The entries as the core reads them; each request sends those of its moment.
  const entries = useMemo(
    () => choices.map((c) => ({ code: c.ticker, label: `${c.name ? `${c.name} · ` : ""}${c.ticker}`, sub: [c.detail, c.walletName].filter(Boolean).join(" · ") })),
    [choices],
  );
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const searchingRef = useRef(searching);
  searchingRef.current = searching;
  const searchRef = useRef<PickerSearch | null>(null);
  useEffect(() => {
    const s = createPickerSearch(async (text, online) => {
      const answer = await call("POST /api/catalog/picker", { body: { text, entries: entriesRef.current, online: online && searchingRef.current } });
      return searchingRef.current ? answer : { ...answer, catalog: [], searchable: false, online: false, onlineHits: null };
    }, setFound);
    searchRef.current = s;
    return () => s.dispose();
  }, []);
  useEffect(() => {
    searchRef.current?.setText(value);
  }, [value]);
  // New entries (a wallet's positions arriving) are matched again; the same entries built anew
  // by a render are not.
  const entriesKey = useMemo(() => JSON.stringify(entries), [entries]);
  useEffect(() => {
    searchRef.current?.refresh();
  }, [entriesKey]);

  const plan = found.plan;
  const text = value.trim();
  const source = plan?.source.label ?? "Yahoo Finance";
  const online = found.online;

  const groups = useMemo<Group[]>(() => {
    const out: Group[] = [];
    const item = (choice: AssetChoice, i: number): Item => ({ id: `${choice.group}:${choice.ticker}:${choice.walletName ?? ""}:${i}`, choice });
    // A local entry with its type label (the plan's labels follow the order of the entries).
    const entry = (i: number): AssetChoice | null => {
      const c = choices[i];
      return c ? { ...c, typeLabel: plan?.typeLabels?.[i] ?? null } : null;
    };
    if (!text) {
      for (const key of ["own", "other", "metal"] as const) {
        const list = choices.flatMap((c, i) => (c.group === key ? [entry(i)!] : [])).slice(0, LIMIT);
        if (list.length) out.push({ key, title: t(GROUP_TITLES[key]), items: list.map(item) });
      }
    } else if (plan) {
      const local = plan.matches.map(entry).filter((c): c is AssetChoice => !!c).slice(0, LIMIT);
      const localGroup: Group = { key: "local", title: plan.lookAlike ? t("Se parecen, pero no coinciden") : t("En tu lista"), items: local.map(item) };
      const catalogGroup: Group = { key: "catalog", title: t("Catálogo"), items: plan.catalog.map((h, i) => item(catalogChoice(h), i)) };
      const hits = online.status === "done" ? online.hits : [];
      const onlineGroup: Group = {
        key: "online",
        title: t("En {source}", { source }),
        items: hits.map((h, i) => item({ ticker: h.symbol, name: h.name, detail: h.detail, group: "online" }, i)),
      };
      out.push(...(plan.lookAlike ? [onlineGroup, localGroup, catalogGroup] : [localGroup, catalogGroup, onlineGroup]));
    }
    const actions: Item[] = [];
    // A malformed ISIN is not searched for: its notice says what to mend.
    if (text && plan?.searchable && !plan.isin && (online.status === "idle" || online.status === "waiting"))
      actions.push({ id: "search", action: "search", title: t("Buscar «{text}» también en {source}", { text: quoted(text), source }), sub: t("Sin salir de Corvena") });
    if (text && plan?.searchable && online.status === "failed") actions.push({ id: "retry", action: "retry", title: t("Reintentar"), sub: "" });
    if (text && plan?.source.lookupUrl && online.status === "done" && online.hits.length === 0)
      actions.push({ id: "browser", action: "browser", title: t("Abrir {source} en el navegador", { source }), sub: t("Si lo encuentras allí, copia el código y pégalo aquí") });
    if (onNoCode) actions.push({ id: "nocode", action: "nocode", title: t("Seguir sin código"), sub: t("Pondrás tú el precio en «Precio unidad»") });
    if (actions.length) out.push({ key: "actions", title: touch ? t("¿No lo encuentras?") : "", items: actions });
    return out.filter((g) => g.items.length > 0);
  }, [text, plan, choices, online, source, onNoCode, touch, t]);
  const items = useMemo(() => groups.flatMap((g) => g.items), [groups]);
  const activeIndex = Math.min(active, items.length - 1);

  // The notice under the field for the text as it stands.
  const notice = ((): { title: ReactNode; body?: ReactNode; tone?: "warn" } | null => {
    const code = (c: string) => <code>{c}</code>;
    if (!searching && !text) return null;
    if (!text)
      return {
        title: t("Escribe el nombre o el código con el que {source} publica el precio:", { source }),
        body: (
          <>
            {code("SAN.MC")} {t("(Santander en Madrid),")} {code("AAPL")} {t("(Apple). Para un fondo, lo más fiable es el ISIN")} {code(EXAMPLE_ISIN)}
          </>
        ),
      };
    if (found.planFailed) return { tone: "warn", title: t("No se pudo cargar la lista de activos") };
    // The first answer (the catalogue is read on the first search) may take a moment.
    if (!plan) return { title: <span className="muted">{t("Cargando…")}</span> };
    if (!found.current) return null;
    if (plan.isin?.notice === "short") return { title: t("Parece un ISIN · {n} de 12", { n: plan.isin.length }), body: t("Sigue escribiendo; se comprobará al completarlo.") };
    if (plan.isin?.notice === "check-digit")
      return { tone: "warn", title: t("«{text}» no es un ISIN válido", { text }), body: t("Algún carácter no cuadra (el último es de control). Revísalo en la ficha del fondo: suele ser un 0 por una O o un 1 por una I.") };
    if (plan.isin?.notice === "long") return { tone: "warn", title: t("Sobran {n} caracteres", { n: plan.isin.length - 12 }), body: t("Un ISIN tiene exactamente 12.") };
    if (online.status === "running") return { title: t("Buscando en {source}…", { source }) };
    if (online.status === "failed") return { tone: "warn", title: t("No se pudo buscar en {source}", { source }), body: t("Comprueba la conexión e inténtalo de nuevo.") };
    const nothingLocal = plan.matches.length === 0 && plan.catalog.length === 0;
    if (online.status === "done" && online.hits.length === 0 && (nothingLocal || plan.lookAlike)) {
      if (plan.kind === "name")
        return { tone: "warn", title: t("Ningún activo se llama «{text}»", { text }), body: t("Ni en la lista ni en {source}. Prueba con menos palabras (p. ej. solo «vanguard global»). Los fondos se encuentran mejor por su ISIN.", { source }) };
      if (plan.kind === "isin")
        return { tone: "warn", title: t("ISIN correcto, pero {source} no tiene su precio", { source }), body: t("Pasa con algunos fondos poco comunes. Prueba a buscarlo por el nombre o sigue con precio manual.") };
      return {
        tone: "warn",
        title: t("«{text}» no está en {source}", { text, source }),
        body: (
          <>
            {t("Sin un código que exista no se puede descargar el precio. Revisa cómo se escribe:")} {code("SAN.MC")}, {code("AAPL")} {t("o el ISIN de un fondo, como")} {code(EXAMPLE_ISIN)}
          </>
        ),
      };
    }
    if (!items.some((i) => i.choice) && !plan.searchable) return { title: t("Sin resultados") };
    return null;
  })();

  const choose = async (choice: AssetChoice) => {
    setOpen(false);
    if (choice.group === "catalog" && choice.isin) {
      setPicked(choice);
      setResolving(true);
      onChange(choice.isin);
      try {
        const { ticker } = await call("GET /api/prices/resolve/:isin", { params: { isin: choice.isin } });
        const resolved = { ...choice, ticker };
        setPicked(resolved);
        onPick(resolved);
      } catch {
        setPicked(null);
        toasts.show("error", t("Este fondo no tiene precio automático en Yahoo Finance. Elige otro o escribe su código."));
      } finally {
        setResolving(false);
      }
      return;
    }
    setPicked(choice);
    onPick(choice);
  };
  const run = (item: Item) => {
    if (item.choice) return void choose(item.choice);
    if (item.action === "search" || item.action === "retry") searchRef.current?.searchNow();
    else if (item.action === "browser" && plan?.source.lookupUrl) {
      const url = plan.source.lookupUrl;
      hostCommand("open_url", { url }).catch(() => window.open(url, "_blank", "noopener,noreferrer"));
    } else if (item.action === "nocode") {
      setOpen(false);
      onNoCode?.();
    }
  };

  const shown = open && !disabled && (items.length > 0 || !!notice);
  const optionId = (i: number) => `${id}-opt-${i}`;
  const selected = picked && (picked.ticker === value || (resolving && picked.isin === value)) ? picked : null;
  let index = -1;

  return (
    <div className="field picker">
      <label htmlFor={`${id}-input`}>{label}</label>
      <input
        id={`${id}-input`}
        role="combobox"
        aria-expanded={shown && items.length > 0}
        aria-controls={`${id}-list`}
        aria-autocomplete="list"
        aria-activedescendant={shown && items[activeIndex] ? optionId(activeIndex) : undefined}
        aria-invalid={!!error}
        aria-describedby={[error ? `${id}-error` : null, selected ? `${id}-picked` : null].filter(Boolean).join(" ") || undefined}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        value={value}
        placeholder={placeholder}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onChange={(e) => {
          onChange(e.target.value.toUpperCase());
          setActive(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            if (!shown) return;
            e.preventDefault();
            e.stopPropagation();
            setOpen(false);
            return;
          }
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            if (!shown) return setOpen(true);
            const n = items.length;
            if (n) setActive((a) => (e.key === "ArrowDown" ? (Math.min(a, n - 1) + 1) % n : (Math.min(a, n - 1) - 1 + n) % n));
          } else if (e.key === "Enter" && shown && items[activeIndex]) {
            e.preventDefault();
            run(items[activeIndex]!);
          }
        }}
      />
      {selected && (
        <span className="picker-picked muted small" id={`${id}-picked`} data-testid="picker-picked">
          <AssetAvatar ticker={selected.ticker} color={selected.color} letter={selected.letter} size={18} />
          <span className="ellipsis">
            {selected.name ?? selected.ticker}
            {selected.code && selected.code !== selected.ticker ? ` · ${selected.code}` : ""}
            {resolving ? ` · ${t("Buscando en {source}…", { source })}` : ` · ${selected.ticker}`}
          </span>
        </span>
      )}
      {shown && (
        <div className="picker-panel" onMouseDown={(e) => e.preventDefault()}>
          <div className="picker-notice" role="status" aria-live="polite" data-testid="picker-notice">
            {notice && (
              <div className={notice.tone === "warn" ? "warn" : undefined}>
                <span className="strong">{notice.title}</span>
                {notice.body && <span className="small picker-notice-body">{notice.body}</span>}
              </div>
            )}
          </div>
          {items.length > 0 && (
            <div className="picker-list" id={`${id}-list`} role="listbox" aria-label={label}>
              {groups.map((g) => (
                <div key={g.key} role="group" aria-labelledby={g.title ? `${id}-${g.key}` : undefined} aria-label={g.title ? undefined : t("Más opciones")} className={g.key === "actions" ? "picker-actions" : undefined}>
                  {g.title && (
                    <span className="picker-group" id={`${id}-${g.key}`} role="presentation">
                      {g.title}
                    </span>
                  )}
                  {g.items.map((it) => {
                    const i = ++index;
                    return (
                      <div key={it.id} id={optionId(i)} role="option" aria-selected={i === activeIndex} className={`picker-option${i === activeIndex ? " selected" : ""}`} onMouseEnter={() => setActive(i)} onClick={() => run(it)}>
                        {it.choice ? (
                          <span className="picker-item">
                            <AssetAvatar ticker={it.choice.ticker} color={it.choice.color} letter={it.choice.letter} size={24} />
                            {it.choice.detail ? (
                              // A hit: its name, and under it the code with where it is listed.
                              <span className="picker-text">
                                <span className="strong ellipsis">{it.choice.name || it.choice.ticker}</span>
                                <span className="muted small ellipsis">{it.choice.detail}</span>
                              </span>
                            ) : (
                              <span className="picker-text picker-line">
                                <span className="strong">{it.choice.ticker}</span>
                                <span className="muted ellipsis">
                                  {it.choice.name ?? ""}
                                  {it.choice.typeLabel && <span className="small"> · {t(it.choice.typeLabel)}</span>}
                                </span>
                              </span>
                            )}
                            {it.choice.walletName && <span className="muted small picker-wallet">{it.choice.walletName}</span>}
                          </span>
                        ) : (
                          <span className="picker-action">
                            <span className="strong">{it.title}</span>
                            {it.sub && <span className="muted small">{it.sub}</span>}
                          </span>
                        )}
                      </div>
                    );
                  })}
                </div>
              ))}
            </div>
          )}
          {touch && text && searching && <p className="picker-touch muted small">{t("Al elegirlo, se guarda su código y el precio se descarga solo.")}</p>}
        </div>
      )}
      {error && (
        <span className="field-error" id={`${id}-error`} role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
