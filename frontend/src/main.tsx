// Script start of every window's page.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { backendClient } from "./lib/backend";
import { installConsoleCapture } from "./lib/logBuffer";
import { AppRoot } from "./frame/AppRoot";
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { installFatalErrorHandler } from "./frame/FatalErrorPage";
import { routeAlertsToShell } from "./shell";

backendClient();
routeAlertsToShell();
installConsoleCapture();
document.addEventListener("contextmenu", (event) => event.preventDefault());
installFatalErrorHandler();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <AppRoot />
    </ErrorBoundary>
  </StrictMode>,
);
