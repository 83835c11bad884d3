import { describe, expect, it } from "vitest";
import { applyPreferences } from "./preferences";

describe("the preferences setting", () => {
  it.each([
    ["explicit formats win over the old region", { dateFormat: "ymd", numberFormat: "es", regionFormat: "us" }, { dateFormat: "ymd", numberFormat: "es" }],
    ["old us region", { regionFormat: "us" }, { dateFormat: "mdy", numberFormat: "us" }],
    ["old uk region", { regionFormat: "uk" }, { dateFormat: "dmy", numberFormat: "us" }],
    ["values outside the allowed ones are ignored", { dateFormat: "dd-mm", numberFormat: "fr", currency: "CHF", country: "nl", language: "de" }, {}],
    ["hints true reads as normal", { showHints: true }, { helpLevel: "normal" }],
    ["hints false reads as none", { showHints: false }, { helpLevel: "none" }],
    ["language, currency and country", { language: "system", currency: "GBP", country: "pt", showHints: "full" }, { language: "system", currency: "GBP", country: "pt", helpLevel: "full" }],
  ])("%s", (_name, stored, expected) => {
    expect(applyPreferences(stored)).toEqual(expected);
  });
  it("nothing stored applies nothing", () => {
    expect(applyPreferences(null)).toEqual({});
  });
});
