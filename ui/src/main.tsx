// Boot: fault log, decimal-paste rule, then the interface. Crash reporting starts only when an
// endpoint is configured (none by default); the Local API is already running in the server that
// served this page.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installDecimalInputRules } from "./format/numberEntry";
import { installFaultLog } from "./shell/faultLog";
import { App } from "./App";
import "./styles.css";

installFaultLog();
installDecimalInputRules();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
