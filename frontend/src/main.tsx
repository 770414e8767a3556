import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource/ibm-plex-sans/latin-400.css";
import "@fontsource/ibm-plex-sans/latin-500.css";
import "@fontsource/ibm-plex-sans/latin-600.css";
import "@fontsource/ibm-plex-mono/latin-400.css";
import "@fontsource/ibm-plex-mono/latin-500.css";
import "./styles/base.css";
import "./styles/screens.css";
import { setTransport } from "./api/core";
import { detectTransport } from "./api/transport";
import { ErrorBoundary, PageRoot, captureUnhandled } from "./root";

setTransport(detectTransport());
captureUnhandled();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <PageRoot />
    </ErrorBoundary>
  </StrictMode>,
);
