import { afterEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";

afterEach(() => cleanup());

// The cases wait on state, not time: a loaded machine may take more than the 1 s default
// to render a debounced preview's answer (two busy cores: several seconds).
configure({ asyncUtilTimeout: 15000 });

// The canvas grid cannot draw in jsdom; screens get a text stand-in.
vi.mock("./screens/catalog/CatalogGrid", () => import("./screens/catalog/FakeGrid"));
