// The start-up error screen: any rendering failure shows its text and component trace, with a
// button that copies them; the error also goes to the fault log.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { recordFault } from "./faultLog";
import { t } from "../i18n/t";

interface State {
  error: Error | null;
  trace: string;
}

export class ErrorScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, trace: "" };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    recordFault(error.message);
    this.setState({ trace: info.componentStack ?? "" });
  }

  render(): ReactNode {
    const { error, trace } = this.state;
    if (!error) return this.props.children;
    const detail = `${error.message}\n${trace}`;
    return (
      <div className="startup-error" role="alert">
        <h1>{t("Error de arranque")}</h1>
        <p>{error.message}</p>
        <pre>{trace}</pre>
        <button className="btn" onClick={() => navigator.clipboard?.writeText(detail).catch(() => undefined)}>
          {t("Copiar el detalle del error")}
        </button>
      </div>
    );
  }
}
