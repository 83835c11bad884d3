// The sidebar: search entry, the two navigation groups with the wallet list under "Carteras",
// the import button and the account row; it can collapse to icons. In a narrow window it is
// hidden until the frame's menu button opens it over the page (Escape closes it).
import { useEffect, useRef, useState } from "react";
import { Link, useLocation } from "react-router";
import { api, onWalletsChanged, repo } from "../api/client";
import { useApi } from "../api/useApi";
import { isOn, writeKey } from "../store/deviceKeys";
import { Icon } from "./Icons";
import { activeEntry, sidebarWallets } from "./navigation";
import { usePrefs } from "./Prefs";
import { useUser } from "./User";

const GROUP1 = [
  { to: "/", label: "Inicio", icon: "home" },
  { to: "/wallets", label: "Carteras", icon: "wallet" },
];
const GROUP2 = [
  { to: "/analysis", label: "Análisis", icon: "chart" },
  { to: "/explorer", label: "Explorador", icon: "compass" },
  { to: "/withdrawals", label: "Reintegros", icon: "scale" },
];
const ENTRIES = [...GROUP1, ...GROUP2].map((e) => e.to);

function onAvatarChanged(listener: () => void): () => void {
  window.addEventListener("corvena:avatar-changed", listener);
  return () => window.removeEventListener("corvena:avatar-changed", listener);
}

interface Props {
  onSearch: () => void;
  // Narrow windows: whether the frame's menu button opened the sidebar, and how it closes.
  menuOpen?: boolean;
  onCloseMenu?: (giveFocusBack: boolean) => void;
}

export function Sidebar({ onSearch, menuOpen = false, onCloseMenu }: Props) {
  const { t } = usePrefs();
  const user = useUser();
  const { pathname } = useLocation();
  const [collapsed, setCollapsed] = useState(() => isOn("pf_sidebar_collapsed"));
  const wallets = useApi("wallets:list", () => repo.listWallets(), { reloadOn: [onWalletsChanged] }).data ?? [];
  const onWalletRoute = pathname.startsWith("/wallet/");
  const [listOpen, setListOpen] = useState(true);
  const [expanded, setExpanded] = useState(false);
  const openId = onWalletRoute ? decodeURIComponent(pathname.split("/")[2] ?? "") : null;

  useEffect(() => {
    if (onWalletRoute) setListOpen(true);
  }, [onWalletRoute]);

  const navRef = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!menuOpen) return;
    navRef.current?.querySelector<HTMLElement>("a, button")?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCloseMenu?.(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [menuOpen, onCloseMenu]);

  // The account row shows the display name, else the user name; reloaded when the avatar changes.
  const account = useApi("account", () => api.account(), { reloadOn: [onAvatarChanged] });
  const shownName = account.data?.displayName || user.username;

  const toggleCollapsed = () => {
    writeKey("pf_sidebar_collapsed", collapsed ? "0" : "1");
    setCollapsed(!collapsed);
  };
  const active = activeEntry(pathname, ENTRIES);
  const { shown, notListed } = sidebarWallets(wallets, openId, expanded);
  // Opened from the menu button, the sidebar shows its names whatever its collapsed setting.
  const iconsOnly = collapsed && !menuOpen;
  const mac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

  const entry = (e: (typeof GROUP1)[number]) => (
    <Link key={e.to} to={e.to} className={`nav-item${active === e.to ? " active" : ""}`} aria-current={active === e.to ? "page" : undefined} title={iconsOnly ? t(e.label) : undefined}>
      <Icon name={e.icon} />
      {!iconsOnly && <span>{t(e.label)}</span>}
    </Link>
  );

  return (
    <nav ref={navRef} id="app-sidebar" className={`sidebar${collapsed ? " collapsed" : ""}${menuOpen ? " open" : ""}`} aria-label={t("Navegación")} data-testid="sidebar">
      {/* The rail runs the page's whole height; its contents stay in view while the page scrolls. */}
      <div className="sidebar-inner">
        <div className="drag-band" />
        <button type="button" className="nav-item search-entry" onClick={onSearch}>
          <Icon name="search" />
          {!iconsOnly && (
            <>
              <span>{t("Buscar")}</span>
              <kbd>{mac ? "⌘K" : "Ctrl K"}</kbd>
            </>
          )}
        </button>
        <div className="nav-group">
          {entry(GROUP1[0]!)}
          <div className="nav-row">
            {entry(GROUP1[1]!)}
            {!iconsOnly && wallets.length > 0 && (
              <button
                type="button"
                className={`chevron${listOpen ? " open" : ""}`}
                aria-label={t("Mostrar las carteras")}
                aria-expanded={listOpen}
                onClick={() => setListOpen(!listOpen)}
              >
                <Icon name="chevron" size={14} />
              </button>
            )}
          </div>
          {!iconsOnly && listOpen && (
            <ul className="wallet-list" data-testid="sidebar-wallets">
              {shown.map((w) => (
                <li key={w.id}>
                  <Link to={`/wallet/${encodeURIComponent(w.id)}`} className={`wallet-link${openId === w.id ? " active" : ""}`}>
                    <span className="dot" style={{ background: w.color }} />
                    <span className="ellipsis">{w.name}</span>
                  </Link>
                </li>
              ))}
              {(notListed > 0 || expanded) && wallets.length > 6 && (
                <li>
                  <button type="button" className="link-btn" onClick={() => setExpanded(!expanded)}>
                    {expanded ? t("Ver menos") : `${t("Ver todas")} (+${notListed})`}
                  </button>
                </li>
              )}
            </ul>
          )}
        </div>
        <div className="nav-group">{GROUP2.map(entry)}</div>
        <button type="button" className="nav-item" onClick={() => window.dispatchEvent(new Event("corvena:open-import"))} title={iconsOnly ? t("Importar y exportar") : undefined}>
          <Icon name="swap" />
          {!iconsOnly && <span>{t("Importar y exportar")}</span>}
        </button>
        <div className="spacer" />
        <Link to="/settings" className="account-row">
          <span className="avatar">{shownName.slice(0, 1).toUpperCase()}</span>
          {!iconsOnly && (
            <span className="account-text">
              <span className="ellipsis">{shownName}</span>
              <span className="muted small">{t("Cuenta local")}</span>
            </span>
          )}
        </Link>
        <button type="button" className="nav-item collapse-btn" onClick={toggleCollapsed} aria-label={collapsed ? t("Expandir barra lateral") : t("Contraer barra lateral")}>
          <Icon name="panel" />
        </button>
      </div>
    </nav>
  );
}
