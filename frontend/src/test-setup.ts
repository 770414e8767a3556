import { afterEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => cleanup());

// The canvas grid cannot draw in jsdom; screens get a text stand-in.
vi.mock("./screens/catalog/CatalogGrid", () => import("./screens/catalog/FakeGrid"));
