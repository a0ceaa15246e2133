import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test } from "vitest";
import { LocaleProvider, localeStorageKey, normalizeLocale, useLocale } from "./locale";

test.each([
  ["EN-gb", "en"],
  ["en", "en"],
  ["  es ", "es"],
  ["fr", "de"],
  ["", "de"],
  [null, "de"],
  [undefined, "de"],
])("normalizeLocale(%j) is %s", (input, expected) => {
  expect(normalizeLocale(input)).toBe(expected);
});

function Sample() {
  const { t, setLocale, languageTag } = useLocale();
  return (
    <div>
      <p>{t("Hallo", "Hello", "Hola")}</p>
      <p>{languageTag}</p>
      <button onClick={() => setLocale("es")}>es</button>
    </div>
  );
}

test("stored locale is normalised, written back and switchable without reload", async () => {
  window.localStorage.setItem(localeStorageKey, "En-US");
  render(
    <LocaleProvider>
      <Sample />
    </LocaleProvider>,
  );
  expect(screen.getByText("Hello")).toBeInTheDocument();
  expect(screen.getByText("en-US")).toBeInTheDocument();
  expect(window.localStorage.getItem(localeStorageKey)).toBe("en");
  expect(document.documentElement.lang).toBe("en");
  await userEvent.click(screen.getByRole("button", { name: "es" }));
  expect(screen.getByText("Hola")).toBeInTheDocument();
  expect(document.documentElement.lang).toBe("es");
  expect(window.localStorage.getItem(localeStorageKey)).toBe("es");
});

test("without a stored value German is used and stored; outside a provider German shows", () => {
  render(
    <LocaleProvider>
      <Sample />
    </LocaleProvider>,
  );
  expect(window.localStorage.getItem(localeStorageKey)).toBe("de");
  expect(screen.getByText("Hallo")).toBeInTheDocument();
  render(<Sample />);
  expect(screen.getAllByText("Hallo")).toHaveLength(2);
});
