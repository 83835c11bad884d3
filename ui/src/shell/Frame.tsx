// The routed frame: sidebar, the current screen, the search panel, and what starts with the frame
// (save-error notice and the "not saved" band — shown at once when the page opens after a failed
// save, and until a save succeeds —, price-source push, the automatic refreshes and the
// visibility rule).
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { Outlet, useLocation } from "react-router";
import { api, clearResponseCache, onHostEvent } from "../api/client";
import { reloadLogos } from "../market/assetInfo";
import { pushPriceSource } from "../market/priceSource";
import { armAutoRefresh, autoRefresh, getRefreshState, shouldRefreshOnVisible } from "../market/refresh";
import { notifyDataChanged } from "../store/dataChanged";
import { GlobalSearch } from "./GlobalSearch";
import { Icon } from "./Icons";
import { Sidebar } from "./Sidebar";
import { useToasts } from "./Toasts";
import { screenTitle } from "./navigation";
import { usePrefs } from "./Prefs";

export const AUTO_REFRESH_DELAY_MS = 3000;

export function Frame() {
  const { t } = usePrefs();
  const toasts = useToasts();
  const { pathname } = useLocation();
  const [searching, setSearching] = useState(false);
  const [unsaved, setUnsaved] = useState(false);
  // Narrow windows: the sidebar is out of the way until the menu button opens it.
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement | null>(null);
  const closeMenu = useCallback((giveFocusBack: boolean) => {
    // The page stops being inert first, so that its menu button can take the focus back.
    flushSync(() => setMenuOpen(false));
    if (giveFocusBack) menuButton.current?.focus();
  }, []);
  useEffect(() => setMenuOpen(false), [pathname]);
  // Closing the search panel gives the focus back to where it was when the panel opened.
  const returnFocus = useRef<HTMLElement | null>(null);
  const openSearch = useCallback(() => {
    returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setSearching(true);
  }, []);
  const closeSearch = useCallback(() => {
    setSearching(false);
    const back = returnFocus.current;
    returnFocus.current = null;
    if (back?.isConnected) back.focus();
  }, []);

  useEffect(() => {
    document.title = `${t(screenTitle(pathname))} · Corvena`;
  }, [pathname, t]);

  // Set once a save event has arrived: from then on the events, not the start-up answer, say
  // whether the changes are saved.
  const heardSave = useRef(false);

  useEffect(() => {
    // A page opened after a failed save shows the band at once.
    let live = true;
    api
      .status()
      .then((s) => {
        if (live && !heardSave.current && !s.saved) setUnsaved(true);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const saveError = () => {
      heardSave.current = true;
      setUnsaved(true);
      toasts.show("error", t("No se han podido guardar los cambios en este dispositivo"));
    };
    window.addEventListener("corvena:save-error", saveError);
    const off = onHostEvent((name) => {
      if (name === "corvena:save-error") saveError();
      if (name === "corvena:saved") {
        heardSave.current = true;
        setUnsaved(false);
      }
      if (name === "data-changed") {
        clearResponseCache();
        notifyDataChanged();
      }
    });
    return () => {
      window.removeEventListener("corvena:save-error", saveError);
      off();
    };
  }, [toasts, t]);

  useEffect(() => {
    void pushPriceSource();
    armAutoRefresh();
    const timer = setTimeout(() => {
      void autoRefresh();
      api.refreshLogos({ saved: true }).then(
        (r) => (r.downloaded > 0 ? reloadLogos() : undefined),
        () => undefined,
      );
    }, AUTO_REFRESH_DELAY_MS);
    const onVisible = () => {
      if (document.visibilityState !== "visible") return;
      if (shouldRefreshOnVisible(getRefreshState(), Date.now())) {
        armAutoRefresh();
        void autoRefresh();
      }
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        openSearch();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openSearch]);

  return (
    <div className={`frame${menuOpen ? " menu-open" : ""}`}>
      <Sidebar
        onSearch={() => {
          // From the narrow menu: the menu closes and the search panel hands the focus back to its button.
          if (menuOpen) closeMenu(true);
          openSearch();
        }}
        menuOpen={menuOpen}
        onCloseMenu={closeMenu}
      />
      {menuOpen && <div className="menu-scrim" aria-hidden="true" onClick={() => closeMenu(false)} />}
      {/* While the narrow menu is open over the page, the page behind it is out of reach. */}
      <main className="content" inert={menuOpen}>
        <div className="drag-band" />
        <div className="narrow-bar">
          <button
            ref={menuButton}
            type="button"
            className="btn ghost icon menu-btn"
            aria-controls="app-sidebar"
            aria-expanded={menuOpen}
            aria-label={menuOpen ? t("Ocultar el menú") : t("Mostrar el menú")}
            title={menuOpen ? t("Ocultar el menú") : t("Mostrar el menú")}
            data-testid="menu-toggle"
            onClick={() => setMenuOpen(!menuOpen)}
          >
            <Icon name="menu" />
          </button>
        </div>
        {unsaved && (
          <div className="save-warning" role="status">
            {t("Hay cambios sin guardar en este dispositivo: se vuelve a intentar cada pocos segundos")}
          </div>
        )}
        <Outlet />
      </main>
      {searching && <GlobalSearch onClose={closeSearch} />}
    </div>
  );
}
