// Generates the demo's game client: a few hundred original files in nested folders (some
// hundreds of MB in all), a stand-in Wow.exe that leaves a mark when started, a second
// folder of update files and a news file. Deterministic, so a second run reuses the first.
//   node tools/demo/make-client.mjs OUT_DIR [--scale N]
import { mkdirSync, writeFileSync, existsSync, openSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';

const out = process.argv[2];
if (!out) {
  console.error('usage: make-client.mjs OUT_DIR [--scale MB]');
  process.exit(2);
}
const scaleIdx = process.argv.indexOf('--scale');
const totalMb = scaleIdx > 0 ? Number(process.argv[scaleIdx + 1]) : 320;

// xorshift32: cheap, repeatable filler so files differ from each other and do not compress.
function filler(seed, size) {
  const buf = Buffer.allocUnsafe(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i + 4 <= size; i += 4) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    buf.writeUInt32LE(x, i);
  }
  for (let i = size - (size % 4); i < size; i++) buf[i] = i & 0xff;
  return buf;
}

function writeBig(path, seed, size) {
  const fd = openSync(path, 'w');
  const chunk = 8 << 20;
  for (let done = 0, k = 0; done < size; done += chunk, k++) {
    writeSync(fd, filler(seed * 1000 + k, Math.min(chunk, size - done)));
  }
  closeSync(fd);
}

const client = join(out, 'client');
const updates = join(out, 'updates');
const marker = join(out, 'client-complete');
if (existsSync(marker)) {
  console.log(`demo client already at ${client}`);
  process.exit(0);
}

const locales = ['enUS', 'enGB'];
const zones = ['Azure Coast', 'Frostmere', 'Hollow Pines', 'Ironvale', 'Sunken Keep', 'Wyrmrest Steppe'];
let seed = 1;
let bytes = 0;
let files = 0;
const put = (rel, data) => {
  const path = join(client, rel);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, data);
  bytes += data.length;
  files++;
};

// Large archives carry most of the weight, as in a real client.
const archiveMb = Math.max(1, Math.floor((totalMb * 0.8) / 4));
for (const name of ['common.MPQ', 'common-2.MPQ', 'expansion.MPQ', 'patch.MPQ']) {
  mkdirSync(join(client, 'Data'), { recursive: true });
  writeBig(join(client, 'Data', name), seed++, archiveMb << 20);
  bytes += archiveMb << 20;
  files++;
}
for (const loc of locales) {
  put(`Data/${loc}/locale-${loc}.MPQ`, filler(seed++, 2 << 20));
  put(`Data/${loc}/realmlist.wtf`, Buffer.from('set realmlist logon.example.invalid\n'));
}
// Hundreds of small files in nested folders: textures, sounds, interface scripts.
for (const zone of zones) {
  for (let i = 0; i < 40; i++) {
    const kind = ['Textures', 'Sound', 'Models'][i % 3];
    const size = 4096 + ((i * 7919 + zone.length * 131) % (384 * 1024));
    put(`Data/World/${zone}/${kind}/${zone.replace(/ /g, '_').toLowerCase()}_${String(i).padStart(3, '0')}.bin`,
        filler(seed++, size));
  }
}
for (let i = 0; i < 30; i++) {
  put(`Interface/AddOns/Tavrin Guide/page ${i}.lua`, Buffer.from(`-- Tavrin Guide page ${i}\nreturn { page = ${i} }\n`));
}
// The stand-in client starts with the Windows executable mark, so the launcher starts it through
// wine as it would the real one; the demo puts its own stand-in wine first on the search path.
put('Wow.exe', Buffer.from('MZ\n-- Tavrin-WoW demo stand-in client --\n', 'utf8'));

// The updates folder: a newer patch and a fixed interface file.
mkdirSync(join(updates, 'Data'), { recursive: true });
writeFileSync(join(updates, 'Data', 'patch-2.MPQ'), filler(seed++, 6 << 20));
mkdirSync(join(updates, 'Interface', 'AddOns', 'Tavrin Guide'), { recursive: true });
writeFileSync(join(updates, 'Interface', 'AddOns', 'Tavrin Guide', 'changes.lua'), '-- what is new\nreturn {}\n');

writeFileSync(join(out, 'articles.json'), JSON.stringify({
  articles: [
    { badge: 'New', title: 'Frostmere opens', link: 'https://localhost:8443/', order: 1,
      description: 'The northern **Frostmere** zone is open to all adventurers.' },
    { badge: '', title: 'Maintenance', link: 'https://localhost:8443/', order: 3,
      description: 'Short maintenance every Tuesday.' },
    { badge: 'Patch', title: 'Patch 2 is live', link: 'https://localhost:8443/', order: 2,
      description: 'Fixes for the _Tavrin Guide_ add-on.\n\n- faster quest lookups\n- a clearer map' },
  ],
}, null, 2));
writeFileSync(marker, `${files} files, ${bytes} bytes\n`);
console.log(`demo client: ${files} files, ${(bytes / 1048576).toFixed(0)} MB in ${client}`);
