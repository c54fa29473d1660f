// Frames photo0.jpg .. photo<N-1>.jpg of DIR the way ComposeFrame does, through sharp (libvips
// in-process): Lanczos-3 fit into the 936 x 864 inner area at (36, 66), white background,
// overlay.png (the frame with its inner area transparent) drawn over it, JPEG quality 90.
// Prints the time per photo and the peak memory of the process.
//
//   node bench/frame_sharp.js DIR N      (sharp is looked up from the working directory)
const path = require('path');
const sharp = require(require.resolve('sharp', { paths: [process.cwd()] }));

const [dir, count] = [process.argv[2], Number(process.argv[3] || 20)];
const inner = { left: 36, top: 66, width: 936, height: 864 };
const canvas = 1024;

function fit(w, h) {
  if (w <= inner.width && h <= inner.height) return { w, h };
  if (w / h > inner.width / inner.height) return { w: inner.width, h: Math.max(1, Math.trunc(inner.width / (w / h))) };
  return { w: Math.max(1, Math.trunc(inner.height * (w / h))), h: inner.height };
}

async function frameOne(i) {
  const input = path.join(dir, `photo${i}.jpg`);
  const meta = await sharp(input).metadata();
  const s = fit(meta.width, meta.height);
  const left = inner.left + Math.trunc((inner.width - s.w) / 2), top = inner.top + Math.trunc((inner.height - s.h) / 2);
  const white = { r: 255, g: 255, b: 255, alpha: 1 };
  await sharp(input)
    .resize({ width: s.w, height: s.h, fit: 'fill', kernel: 'lanczos3' })
    .flatten({ background: white })
    .extend({ top, left, bottom: canvas - top - s.h, right: canvas - left - s.w, background: white })
    .composite([{ input: path.join(dir, 'overlay.png') }])
    .jpeg({ quality: 90 })
    .toFile(path.join(dir, 'sout', `framed${i}.jpg`));
}

(async () => {
  require('fs').mkdirSync(path.join(dir, 'sout'), { recursive: true });
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) await frameOne(i);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(`${count} photos: ${(ms / count).toFixed(1)} ms/image`);
  console.log(`peak memory (max RSS): ${(process.resourceUsage().maxRSS / 1024).toFixed(1)} MB`);
})();
