// The current user (GET /api/me). While it loads, a centred spinner with a retry that reloads the
// interface; once known, the "preferences" setting is applied so the database's choice wins.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { api } from "../api/client";
import type { Preferences } from "../api/types";
import { applyPreferences, type AppliedPreferences } from "./preferences";
import { usePrefs } from "./Prefs";
import { recordFault } from "./faultLog";

interface UserValue {
  username: string;
  preferences: AppliedPreferences;
}
const UserContext = createContext<UserValue | null>(null);

export function UserProvider({ children }: { children: ReactNode }) {
  const prefs = usePrefs();
  const [user, setUser] = useState<UserValue | null>(null);
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const me = await api.me();
        let stored: Preferences | null = null;
        try {
          stored = await api.getSetting<Preferences>("preferences");
        } catch (err) {
          recordFault(`preferences: ${(err as Error).message}`);
        }
        const applied = applyPreferences(stored);
        if (!live) return;
        if (applied.language) prefs.setLanguageChoice(applied.language);
        if (applied.dateFormat || applied.numberFormat) prefs.setFormats(applied.dateFormat, applied.numberFormat);
        if (applied.helpLevel) prefs.setHelpLevelState(applied.helpLevel);
        setUser({ username: me.username, preferences: applied });
      } catch (err) {
        recordFault((err as Error).message);
        if (live) setFailed((err as Error).message);
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!user) {
    return (
      <div className="boot-spinner" role={failed ? "alert" : "status"}>
        {failed ? <p>{prefs.t("No se pudo conectar con el núcleo de Corvena.")}</p> : <div className="spinner" aria-label={prefs.t("Cargando…")} role="img" />}
        <button className="btn" onClick={() => location.reload()}>
          {prefs.t("Reintentar")}
        </button>
      </div>
    );
  }
  return <UserContext.Provider value={user}>{children}</UserContext.Provider>;
}

export function useUser(): UserValue {
  const v = useContext(UserContext);
  if (!v) throw new Error("UserProvider missing");
  return v;
}
