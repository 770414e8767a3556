// Subscribes a component to an event from mount to unmount.
import { useEffect, useRef } from "react";
import { listen } from "./core";

export function useEvent(name: string, handler: (payload: unknown) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const off = listen(name, (ev) => ref.current(ev.payload));
    return () => {
      void off.then((stop) => stop(), () => {});
    };
  }, [name]);
}
