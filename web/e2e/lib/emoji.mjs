// Runs in the page: draws a thumbs-up in the element's font and counts its clearly coloured pixels.
// A colour emoji font gives hundreds; without one the glyph is an empty box in the fill colour (none).
export function colouredEmojiPixels(element) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 48;
  const g = canvas.getContext("2d");
  g.font = `32px ${getComputedStyle(element).fontFamily}`;
  g.textBaseline = "top";
  g.fillStyle = "#000";
  g.fillText("\u{1F44D}", 4, 4);
  const data = g.getImageData(0, 0, 48, 48).data;
  let count = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] > 128 && Math.abs(data[i] - data[i + 1]) + Math.abs(data[i + 1] - data[i + 2]) > 60) count += 1;
  }
  return count;
}
