// Views that name days ("Heute", day dividers, the shown week) follow the local day: a new day or a
// new time zone renders them again, even when no new data arrives.
import { useEffect, useState } from "react";
import { localDayKey } from "./dateFormat";

const checkEveryMs = 60_000;

/** The local day and zone as a text that changes at midnight and with the time zone. */
export function useLocalDay(): string {
  const [day, setDay] = useState(() => localDayKey());
  useEffect(() => {
    const check = () => setDay(localDayKey());
    const timer = window.setInterval(check, checkEveryMs);
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", check);
    check();
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, []);
  return day;
}
