// Reads pixels of PNG images (downloads, screenshots) through the browser's
// own decoder.

/** Resolves with the [r, g, b, a] of each [x, y] of `points` in the PNG bytes `png`. */
export async function samplePng(context, png, points) {
  const page = await context.newPage();
  try {
    return await page.evaluate(async ({ base64, points }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      return points.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data));
    }, { base64: png.toString('base64'), points });
  } finally {
    await page.close();
  }
}

/** The PNG's size from its header. */
export function pngSize(png) {
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}
