// Writes one SVG per line of scripts/brand_icons.txt: the provider's simple-icons mark,
// centred on a rounded 128 px tile. scripts/make_brand_icons.sh renders them to pictures.
//
//   node make_brand_icons.mjs <simple-icons package folder> <brand_icons.txt> <svg folder>
//
// Prints "file<TAB>slug<TAB>how it is drawn" for every SVG written. Stops with an error,
// writing nothing, when a slug is not in the package (a renamed or withdrawn mark).

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, mappingFile, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node make_brand_icons.mjs <simple-icons folder> <brand_icons.txt> <svg folder>');
  process.exit(2);
}

const icons = await import(pathToFileURL(join(packageDir, 'index.mjs')).href);
const bySlug = new Map(Object.values(icons).filter((i) => i && i.slug).map((i) => [i.slug, i]));

const pairs = readFileSync(mappingFile, 'utf8')
  .split('\n')
  .map((line) => line.replace(/#.*/, '').trim())
  .filter((line) => line !== '')
  .map((line) => line.split(/\s+/));

const malformed = pairs.filter((p) => p.length !== 2);
const unknown = pairs.filter((p) => p.length === 2 && !bySlug.has(p[1]));
for (const p of malformed) console.error(`brand_icons.txt: expected "file slug", got "${p.join(' ')}"`);
for (const [file, slug] of unknown) console.error(`brand_icons.txt: no simple-icons mark "${slug}" (for ${file})`);
if (malformed.length || unknown.length) process.exit(1);

// WCAG relative luminance and contrast ratio.
function luminance(hex) {
  const channel = (i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}
const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

const size = 128;
const radius = 28; // 22 % of the side
const border = 3; // about one screen pixel once the app draws the picture at 30 or 40 px
const markScale = 3; // the marks fill a 24-unit box: 72 px, centred
const markOffset = (size - 24 * markScale) / 2;
const white = 'FFFFFF';
const nearBlack = '1B1F24';
const borderGrey = 'D3D8DE';

// The mark goes in its brand colour on a white tile when that colour stands out from
// white by a contrast ratio of at least 2:1 (Seafile's orange and Wasabi's green pass,
// at about 2.15:1; Google Cloud Storage's pale blue, at 1.65:1, does not). A paler colour fills the tile instead, and the mark is
// drawn on it in white or near-black, whichever contrasts more with the fill; for a
// colour this pale that is the near-black, as white would be as faint as before.
function tileFor(hex) {
  const l = luminance(hex);
  if (contrast(l, 1) >= 2) return { fill: white, stroke: borderGrey, mark: hex, how: `#${hex} on white` };
  const mark = contrast(l, 1) >= contrast(l, luminance(nearBlack)) ? white : nearBlack;
  return { fill: hex, stroke: hex, mark, how: `#${mark} on #${hex}` };
}

for (const [file, slug] of pairs) {
  const icon = bySlug.get(slug);
  const tile = tileFor(icon.hex.toUpperCase());
  const inset = border / 2;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}">
  <rect x="${inset}" y="${inset}" width="${size - border}" height="${size - border}" rx="${radius}" ry="${radius}"
        fill="#${tile.fill}" stroke="#${tile.stroke}" stroke-width="${border}"/>
  <path transform="translate(${markOffset} ${markOffset}) scale(${markScale})" fill="#${tile.mark}" d="${icon.path}"/>
</svg>
`;
  writeFileSync(join(outDir, `${file}.svg`), svg);
  console.log(`${file}\t${slug}\t${icon.title}: ${tile.how}`);
}
