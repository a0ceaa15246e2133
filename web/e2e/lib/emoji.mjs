// Runs in the page: draws each emoji in the element's font and counts its clearly coloured pixels.
// A colour emoji font gives hundreds; a text font's monochrome glyph or an empty box in the fill
// colour gives none. Resolves to { emoji: count }.
export async function colouredEmojiPixels(element, emoji = ["\u{1F44D}", "\u{1F600}", "\u{1F602}", "\u{1F60A}"]) {
  const family = getComputedStyle(element).fontFamily;
  // A canvas draws only faces already loaded; the page's text loads them as it needs them.
  await document.fonts.load(`32px ${family}`, emoji.join(""));
  const counts = {};
  for (const glyph of emoji) {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 48;
    const g = canvas.getContext("2d");
    g.font = `32px ${family}`;
    g.textBaseline = "top";
    g.fillStyle = "#000";
    g.fillText(glyph, 4, 4);
    const data = g.getImageData(0, 0, 48, 48).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 128 && Math.abs(data[i] - data[i + 1]) + Math.abs(data[i + 1] - data[i + 2]) > 60) count += 1;
    }
    counts[glyph] = count;
  }
  return counts;
}
