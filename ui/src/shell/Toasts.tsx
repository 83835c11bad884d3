// Notices: short toasts (success, error, information) and progress toasts that end with an outcome.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import type { Toaster, ToastKind, ToastOutcome } from "../market/refresh";

interface Toast {
  id: number;
  kind: ToastKind | "progress";
  text: string;
}
interface ToastsValue extends Toaster {
  show: (kind: ToastKind, text: string) => void;
}
const ToastsContext = createContext<ToastsValue | null>(null);

const SHOWN_MS = 4000;

export function ToastsProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(1);

  const remove = useCallback((id: number) => setToasts((ts) => ts.filter((x) => x.id !== id)), []);
  const show = useCallback(
    (kind: ToastKind, text: string) => {
      const id = next.current++;
      setToasts((ts) => [...ts, { id, kind, text }]);
      setTimeout(() => remove(id), SHOWN_MS);
    },
    [remove],
  );
  const progress = useCallback(
    (text: string) => {
      const id = next.current++;
      setToasts((ts) => [...ts, { id, kind: "progress", text }]);
      return {
        end: (o: ToastOutcome) => {
          setToasts((ts) => ts.map((x) => (x.id === id ? { id, kind: o.kind, text: o.text } : x)));
          setTimeout(() => remove(id), SHOWN_MS);
        },
      };
    },
    [remove],
  );
  const value = useMemo(() => ({ show, progress }), [show, progress]);
  return (
    <ToastsContext.Provider value={value}>
      {children}
      <div className="toasts" aria-live="polite">
        {toasts.map((x) => (
          <div key={x.id} className={`toast toast-${x.kind}`} data-testid="toast" role={x.kind === "error" ? "alert" : "status"}>
            {x.kind === "progress" && <span className="spinner small" />}
            {x.text}
          </div>
        ))}
      </div>
    </ToastsContext.Provider>
  );
}

export function useToasts(): ToastsValue {
  const v = useContext(ToastsContext);
  if (!v) throw new Error("ToastsProvider missing");
  return v;
}
