// The application lock: a full-window cover over the mounted interface until the owner check
// passes. Honoured only where the host reports an owner check and "pf_app_lock" is "1".
import { createContext, useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { hostCommand, onHostEvent } from "../api/client";
import { getCurrentLang, onLangChange, t } from "../i18n/t";
import { isOn } from "../store/deviceKeys";

export const IDLE_LIMIT_MS = 60_000;

interface LockValue {
  available: boolean;
  lockOn: boolean;
}
const LockContext = createContext<LockValue>({ available: false, lockOn: false });

export async function ownerCheckAvailable(): Promise<boolean> {
  try {
    const answer = await hostCommand("owner_check_status", {});
    return answer?.available === true;
  } catch {
    return false;
  }
}

export function ownerCheck(): Promise<void> {
  const reason = getCurrentLang() === "en" ? "Unlock Corvena" : "Desbloquea Corvena";
  return hostCommand("authenticate", { reason }).then(() => undefined);
}

// The focus rule: a window away for more than the idle limit locks when it comes back.
export function lockOnFocus(blurredAt: number, now: number): boolean {
  return blurredAt > 0 && now - blurredAt > IDLE_LIMIT_MS;
}

// Control-L on desktops other than macOS.
export function isLockShortcut(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">, mac: boolean): boolean {
  return !mac && e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "l";
}

type GateState = "checking" | "open" | "locked";

export function LockGate({ children }: { children: ReactNode }) {
  const wanted = isOn("pf_app_lock");
  const [available, setAvailable] = useState(false);
  const [state, setState] = useState<GateState>(wanted ? "checking" : "open");
  const attempt = useRef(false);
  const blurredAt = useRef(0);
  const lockOn = wanted && available;
  // The gate wraps the language provider: it follows the language itself (the database's
  // preference may switch it while the cover is up).
  const lang = useSyncExternalStore(onLangChange, getCurrentLang, getCurrentLang);

  useEffect(() => {
    let live = true;
    ownerCheckAvailable().then((ok) => {
      if (!live) return;
      setAvailable(ok);
      setState(wanted && ok ? "locked" : "open");
    });
    return () => {
      live = false;
    };
  }, [wanted]);

  const unlock = useCallback(() => {
    if (attempt.current) return;
    attempt.current = true;
    ownerCheck()
      .then(() => setState("open"))
      .catch(() => undefined)
      .finally(() => {
        attempt.current = false;
      });
  }, []);

  useEffect(() => {
    if (state === "locked") unlock();
  }, [state, unlock]);

  useEffect(() => {
    if (!lockOn) return;
    const lock = () => setState("locked");
    const onBlur = () => {
      blurredAt.current = Date.now();
    };
    const onFocus = () => {
      if (lockOnFocus(blurredAt.current, Date.now())) setState((s) => (s === "open" ? "locked" : s));
      blurredAt.current = 0;
    };
    const mac = /Mac/.test(navigator.platform);
    const onKey = (e: KeyboardEvent) => {
      if (isLockShortcut(e, mac)) {
        e.preventDefault();
        lock();
      }
    };
    window.addEventListener("corvena:lock", lock);
    window.addEventListener("blur", onBlur);
    window.addEventListener("focus", onFocus);
    window.addEventListener("keydown", onKey);
    const off = onHostEvent((name) => name === "lock-app" && lock());
    return () => {
      window.removeEventListener("corvena:lock", lock);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("keydown", onKey);
      off();
    };
  }, [lockOn]);

  return (
    <LockContext.Provider value={{ available, lockOn }}>
      {/* Under the cover the interface stays mounted but out of reach: no focus, no clicks and
          nothing read aloud until the owner check passes. */}
      <div className="lock-gated" inert={state !== "open"}>
        {children}
      </div>
      {state !== "open" && (
        <div className="lock-cover" data-testid="lock-cover">
          <div className="lock-logo">Corvena</div>
          {state === "locked" && (
            <button className="btn primary" autoFocus onClick={unlock}>
              {t("Desbloquear", undefined, lang)}
            </button>
          )}
        </div>
      )}
    </LockContext.Provider>
  );
}

export function useLock(): LockValue {
  return useContext(LockContext);
}
