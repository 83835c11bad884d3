import { afterEach, describe, expect, it } from "vitest";
import { datePattern, formatAmount, formatCompactAmount, formatDate, formatNumber, formatPercent, formatQuantity, parseDateInput, parseLocaleNumber, setDateFormat, setNumberFormat, todayIso } from "./format";

afterEach(() => {
  setNumberFormat("es");
  setDateFormat("dmy");
});

describe("formatPercent", () => {
  it.each([
    ["tiny negative rounds to zero without a sign", -0.004, 2, true, "0,00%"],
    ["positive gets a plus and two decimals", 12.3456, 2, true, "+12,35%"],
    ["negative keeps its minus", -3.5, 1, true, "-3,5%"],
    ["sign off", 7.25, 1, false, "7,3%"],
    ["grouping of large values", 12345.6, 0, true, "+12.346%"],
  ])("%s", (_name, value, decimals, sign, expected) => {
    expect(formatPercent(value, decimals, sign)).toBe(expected);
  });
  it("shows a dash for no value", () => {
    expect(formatPercent(null)).toBe("—");
    expect(formatPercent(Number.NaN)).toBe("—");
  });
  it("follows the us number format", () => {
    setNumberFormat("us");
    expect(formatPercent(1234.5, 1)).toBe("+1,234.5%");
  });
});

describe("numbers, amounts and dates", () => {
  it.each([
    ["four digits are grouped", () => formatNumber(1234), "1.234"],
    ["amount has the euro suffix", () => formatAmount(1234.567, 2), "1.234,57 €"],
    ["amount never shows minus zero", () => formatAmount(-0.2), "0 €"],
    ["quantity up to four decimals", () => formatQuantity(1.234567), "1,2346"],
    ["quantity drops trailing zeros", () => formatQuantity(3), "3"],
  ])("%s", (_name, fn, expected) => {
    expect(fn()).toBe(expected);
  });
  it.each([
    ["dmy", "31/01/2024"],
    ["mdy", "01/31/2024"],
    ["ymd", "2024-01-31"],
  ] as const)("date order %s", (order, expected) => {
    setDateFormat(order);
    expect(formatDate("2024-01-31")).toBe(expected);
  });
  it("reads typed numbers in each locale and rejects the rest", () => {
    expect(parseLocaleNumber("1.234,5")).toBe(1234.5);
    expect(parseLocaleNumber("1,234.5", "en-US")).toBe(1234.5);
    expect(parseLocaleNumber("12abc")).toBeNaN();
  });
  it("today is the UTC date", () => {
    expect(todayIso(new Date("2024-03-31T23:30:00-02:00"))).toBe("2024-04-01");
  });
});

describe("compact axis amounts", () => {
  it.each([
    ["es", 75000, "€", "75 k€"],
    ["es", 16_000_000, "€", "16 M€"],
    ["es", 1500, "€", "1,5 k€"],
    ["es", 1_250_000_000, "€", "1.250 M€"],
    ["es", 850, "€", "850 €"],
    ["es", 0, "€", "0 €"],
    ["us", 75000, "$", "75 k$"],
    ["us", 2_500_000, "£", "2.5 M£"],
  ] as const)("%s %d", (fmt, value, symbol, expected) => {
    setNumberFormat(fmt);
    expect(formatCompactAmount(value, symbol)).toBe(expected);
  });
});

describe("typed dates", () => {
  it.each([
    ["dmy", "31/03/2024", "2024-03-31"],
    ["dmy", "1.2.2024", "2024-02-01"],
    ["dmy", " 05-11-2023 ", "2023-11-05"],
    ["mdy", "03/31/2024", "2024-03-31"],
    ["ymd", "2024-03-31", "2024-03-31"],
    ["dmy", "31/02/2024", null],
    ["dmy", "03/31/2024", null],
    ["dmy", "31/03/24", null],
    ["dmy", "hoy", null],
    ["dmy", "", null],
  ] as const)("%s %s", (order, text, expected) => {
    setDateFormat(order);
    expect(parseDateInput(text)).toBe(expected);
  });
  it("the pattern follows the order and the language's year letter", () => {
    expect(datePattern("a")).toBe("dd/mm/aaaa");
    setDateFormat("mdy");
    expect(datePattern("y")).toBe("mm/dd/yyyy");
    setDateFormat("ymd");
    expect(datePattern("y")).toBe("yyyy-mm-dd");
  });
});
