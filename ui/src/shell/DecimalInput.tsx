// A decimal input: formats what is typed live in the current number locale and keeps the caret
// after the same digits. Pasting and the keypad decimal key are handled by the rules installed at
// boot for every input with inputMode "decimal".
import { useLayoutEffect, useRef, type InputHTMLAttributes } from "react";
import { caretAfterFormat, liveFormat } from "../format/numberEntry";

interface Props extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "inputMode"> {
  value: string;
  onValueChange: (text: string) => void;
}

export function DecimalInput({ value, onValueChange, ...rest }: Props) {
  const ref = useRef<HTMLInputElement>(null);
  const caret = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (caret.current !== null && ref.current && document.activeElement === ref.current) {
      ref.current.setSelectionRange(caret.current, caret.current);
    }
    caret.current = null;
  }, [value]);
  return (
    <input
      {...rest}
      ref={ref}
      inputMode="decimal"
      value={value}
      onChange={(e) => {
        const typed = e.target.value;
        const formatted = liveFormat(typed);
        caret.current = caretAfterFormat(typed, e.target.selectionStart ?? typed.length, formatted);
        onValueChange(formatted);
      }}
    />
  );
}
