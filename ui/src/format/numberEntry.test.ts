import { describe, expect, it } from "vitest";
import { caretAfterFormat, editValue, liveFormat, normalisePaste } from "./numberEntry";

describe("paste normalisation", () => {
  it.each([
    ["repeated dots are grouping", "1.234.567", "es-ES", "1234567"],
    ["last mark is the decimal one", "1,234.56", "es-ES", "1234,56"],
    ["parentheses mean negative", "(12,5)", "es-ES", "-12,5"],
    ["unicode minus", "−3.5", "es-ES", "-3,5"],
    ["currency text around the number", "€ 1.250,00", "es-ES", "1250,00"],
    ["us locale writes a dot", "1.234,5", "en-US", "1234.5"],
    ["repeated commas are grouping", "1,000,000", "en-US", "1000000"],
  ] as const)("%s", (_name, pasted, locale, expected) => {
    expect(normalisePaste(pasted, locale)).toBe(expected);
  });
});

describe("live formatting", () => {
  it.each([
    ["leading zeros dropped", "0007", "7"],
    ["a seventh decimal is dropped", "1,1234567", "1,123456"],
    ["integer part grouped", "1234567", "1.234.567"],
    ["letters and later separators dropped", "12a,5,6", "12,56"],
    ["zero before the decimal kept", "0,5", "0,5"],
    ["a lone separator stays alone", ",5", ",5"],
    ["minus kept", "-1234,5", "-1.234,5"],
  ])("%s", (_name, typed, expected) => {
    expect(liveFormat(typed, "es-ES")).toBe(expected);
  });
  it("puts the caret back after the same digits", () => {
    // typed "1234|" -> "1.234|"
    expect(caretAfterFormat("1234", 4, "1.234", "es-ES")).toBe(5);
    // caret after the second digit of "12345" -> "12|.345"
    expect(caretAfterFormat("12345", 2, "12.345", "es-ES")).toBe(2);
  });
  it("typing a separator and then a digit into an empty field reads as that fraction", () => {
    let text = "";
    let caret = 0;
    for (const key of [",", "5"]) {
      const typed = text.slice(0, caret) + key + text.slice(caret);
      const formatted = liveFormat(typed, "es-ES");
      caret = caretAfterFormat(typed, caret + 1, formatted, "es-ES");
      text = formatted;
    }
    expect(text).toBe(",5");
    expect(caret).toBe(2);
  });
  it("edit form of a stored value has no grouping before live formatting", () => {
    expect(editValue(1234.5, 2, 4, "es-ES")).toBe("1.234,50");
    expect(editValue(0.123456789, 0, 6, "en-US")).toBe("0.123457");
  });
});
