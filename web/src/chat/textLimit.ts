// Cutting texts to a length in UTF-16 units without ever splitting a code point: a half of a
// surrogate pair is not text, and the native side refuses a body that holds one.

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** At most `max` UTF-16 units of the text; a pair that would be split at the end is left out whole. */
export function cutText(text: string, max: number): string {
  const limit = Math.max(0, Math.floor(max));
  if (text.length <= limit) return text;
  const end = limit > 0 && isHigh(text.charCodeAt(limit - 1)) && isLow(text.charCodeAt(limit)) ? limit - 1 : limit;
  return text.slice(0, end);
}

/** The text without lone surrogates (left behind by an earlier cut inside a pair). */
export function dropLoneSurrogates(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (isHigh(unit) && i + 1 < text.length && isLow(text.charCodeAt(i + 1))) {
      out += text[i] + text[i + 1];
      i += 1;
    } else if (!isHigh(unit) && !isLow(unit)) {
      out += text[i];
    }
  }
  return out;
}

/** A refused message's text as a draft to edit: its lone surrogates dropped, cut to the limit. */
export function draftFromRefusedText(text: string, max: number): string {
  return cutText(dropLoneSurrogates(text), max);
}
