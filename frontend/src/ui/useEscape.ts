// The page's keyboard layers: Escape closes the topmost panel that asked for it (a panel
// opened from another sits above it), and a modal layer keeps Tab inside itself.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKey, type RefObject } from "react";

interface Layer {
  close: () => void;
  /** The modal's element: Tab and focus stay inside it while it is the topmost modal. */
  root: RefObject<HTMLElement | null> | null;
}

const stack: Layer[] = [];

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

/** The elements of `root` that Tab reaches, in document order. */
export function tabbable(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.closest("[hidden], [inert]")) return false;
    // What a closed <details> holds, but its summary, is out of reach.
    const folded = el.closest("details:not([open])");
    if (folded && !(el.tagName === "SUMMARY" && el.parentElement === folded)) return false;
    const style = getComputedStyle(el);
    return style.display !== "none" && style.visibility !== "hidden";
  });
}

function topModal(): HTMLElement | null {
  for (let i = stack.length - 1; i >= 0; i--) {
    const root = stack[i].root;
    if (root) return root.current;
  }
  return null;
}

function onKey(e: KeyboardEvent) {
  if (e.defaultPrevented || stack.length === 0) return;
  if (e.key === "Escape") {
    e.preventDefault();
    stack[stack.length - 1].close();
    return;
  }
  if (e.key !== "Tab") return;
  const root = topModal();
  if (!root) return;
  const list = tabbable(root);
  const active = document.activeElement as HTMLElement | null;
  const inside = active !== null && root.contains(active);
  if (list.length === 0) {
    e.preventDefault();
    root.focus();
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  if (!inside || (e.shiftKey && active === first) || (!e.shiftKey && active === last) || active === root) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

// Focus that lands behind the topmost modal (a click on the veil, a script) comes back in.
function onFocus(e: FocusEvent) {
  const root = topModal();
  const target = e.target as Node | null;
  if (!root || !target || root.contains(target) || !(target instanceof HTMLElement)) return;
  if (target === document.body) return;
  (tabbable(root)[0] ?? root).focus();
}

function push(layer: Layer) {
  if (stack.length === 0) {
    window.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocus);
  }
  stack.push(layer);
}

function pop(layer: Layer) {
  stack.splice(stack.indexOf(layer), 1);
  if (stack.length === 0) {
    window.removeEventListener("keydown", onKey);
    document.removeEventListener("focusin", onFocus);
  }
}

/** While `active`, Escape calls `onClose` when this is the topmost such panel. */
export function useEscape(onClose: () => void, active = true): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    if (!active) return;
    const layer: Layer = { close: () => latest.current(), root: null };
    push(layer);
    return () => pop(layer);
  }, [active]);
}

/**
 * A modal dialog: while it is open, focus starts inside it (on its first control unless a
 * control took it already), Tab and Shift+Tab go round its controls, and focus goes back to
 * where it was when it closes. Escape calls `onClose` while `canClose` holds.
 */
export function useModal(root: RefObject<HTMLElement | null>, onClose: () => void, canClose = true): void {
  const latest = useRef({ onClose, canClose });
  latest.current = { onClose, canClose };
  // Taken while rendering, before a control of the dialog takes focus.
  const [opener] = useState(() => (typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null)));
  useEffect(() => {
    const layer: Layer = {
      root,
      close: () => {
        if (latest.current.canClose) latest.current.onClose();
      },
    };
    push(layer);
    const el = root.current;
    if (el && !el.contains(document.activeElement)) {
      const first = tabbable(el).find((c) => c.getAttribute("aria-label") !== "Fermer");
      (first ?? el).focus();
    }
    return () => {
      pop(layer);
      if (opener && opener.isConnected && opener !== document.body) opener.focus();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

/**
 * Keys of a menu (role "menu" of items with a menuitem role): the first item is focused when
 * it opens; arrows, Home and End move between the items of the list holding the focus, the
 * right arrow enters a sub-menu and the left arrow leaves it; Escape and Tab close the menu,
 * Escape bringing focus back to what opened it. Enter and Space act through the items' buttons.
 */
export function useMenu(menu: RefObject<HTMLElement | null>, onClose: () => void): (e: ReactKey) => void {
  const close = useRef(onClose);
  close.current = onClose;
  const [opener] = useState(() => (typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null)));
  useEffect(() => {
    const el = menu.current;
    if (el) itemsOf(el)[0]?.focus();
    return () => {
      if (opener && opener.isConnected && menu.current === null) opener.focus();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (e) => {
    const active = document.activeElement as HTMLElement | null;
    const list = (active?.closest('[role="menu"]') as HTMLElement | null) ?? menu.current;
    if (!list) return;
    const items = itemsOf(list);
    const at = active ? items.indexOf(active.closest('[role^="menuitem"]') as HTMLElement) : -1;
    const go = (i: number) => {
      e.preventDefault();
      items[(i + items.length) % items.length]?.focus();
    };
    if (e.key === "ArrowDown") go(at + 1);
    else if (e.key === "ArrowUp") go(at < 0 ? -1 : at - 1);
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(-1);
    else if (e.key === "ArrowRight" && at >= 0) {
      const sub = items[at].querySelector<HTMLElement>('[role="menu"]');
      if (sub) {
        e.preventDefault();
        itemsOf(sub)[0]?.focus();
      }
    } else if (e.key === "ArrowLeft" && list !== menu.current) {
      e.preventDefault();
      (list.closest('[role^="menuitem"]') as HTMLElement | null)?.focus();
    } else if (e.key === "Enter" && at >= 0 && items[at].tagName !== "BUTTON") {
      const sub = items[at].querySelector<HTMLElement>('[role="menu"]');
      e.preventDefault();
      if (sub) itemsOf(sub)[0]?.focus();
    } else if (e.key === "Escape" || e.key === "Tab") {
      if (e.key === "Escape") e.preventDefault();
      e.stopPropagation();
      close.current();
    }
  };
}

function itemsOf(list: HTMLElement): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>('[role^="menuitem"]')].filter(
    (el) => el.closest('[role="menu"]') === list && !(el as HTMLButtonElement).disabled,
  );
}

/** The props that let a table row reached by Tab open with Enter (keys of its own controls stay theirs). */
export function enterOpens(onOpen: () => void) {
  return {
    tabIndex: 0,
    onKeyDown: (e: ReactKey) => {
      if (e.key === "Enter" && e.target === e.currentTarget) {
        e.preventDefault();
        onOpen();
      }
    },
  };
}

/** A row that opens with a click and with Enter. */
export function openable(onOpen: () => void) {
  return { ...enterOpens(onOpen), onClick: onOpen };
}
