// The colour search page: colours with shares, the nearest images while
// they move, and the query in the address. Talks only to the server that
// served it (/api/...), with the cookie the first load gave it.
'use strict';

// Results asked for at a time: the server's -k, 48 without one.
const pageSize = () => (status && status.k ? Math.min(status.k, status.max_k) : 48);
const kMaxColours = 8;

const state = { colours: [], x: '', d: '', image: null, uploaded: null };
let status = null;
let searchSeq = 0;       // the newest search asked; older answers are dropped
let loaded = 0;          // results shown
let total = 0;
let busy = false;        // a search is under way
let inFlight = null;     // the AbortController of the search under way

const $ = (id) => document.getElementById(id);

function hex(n) { return '#' + n.toString(16).padStart(6, '0'); }

async function getJson(url, options) {
  const response = await fetch(url, options);
  let body = null;
  try { body = await response.json(); } catch (e) { body = { error: 'the server sent no JSON' }; }
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

// ---- the query as text: the palette text the command line takes ----

function paletteText() {
  return state.colours.map((c) => `${c.hex.slice(1)}:${c.percent}`).join(';');
}

function queryParameters() {
  const p = new URLSearchParams();
  if (state.image !== null) p.set('image', String(state.image));
  else if (state.colours.length) p.set('p', paletteText());
  for (const x of exclusions()) p.append('x', x);
  if (state.d && state.d !== status.d) p.set('d', state.d);
  return p;
}

function exclusions() {
  return state.x.split(';').map((s) => s.trim()).filter((s) => s.length);
}

// The query of the address; a palette in it is read by the server, as -p
// reads it (names, #rgb, shares left out).
async function readAddress() {
  const p = new URLSearchParams(location.search);
  state.colours = [];
  state.image = null;
  state.uploaded = null;
  $('search-error').textContent = '';
  if (p.has('image')) state.image = Number(p.get('image'));
  const palette = p.get('p') ?? (p.has('image') ? '' : status.p || 'seagreen:60;white:30');
  if (palette) {
    try {
      const read = await getJson(`/api/palette?p=${encodeURIComponent(palette)}`);
      state.colours = read.colours.slice(0, kMaxColours).map((c) => (
        { hex: c.colour, percent: c.percent, name: c.name, text: '' }));
    } catch (e) {
      $('search-error').textContent = e.message;
    }
  }
  state.x = p.has('x') ? p.getAll('x').join('; ') : status.x.join('; ');
  state.d = p.get('d') || status.d;
}

function writeAddress(push) {
  const query = queryParameters().toString();
  const url = query ? `/?${query}` : '/';
  if (url === location.pathname + location.search) return;
  if (push) history.pushState(null, '', url);
  else history.replaceState(null, '', url);
}

function shellWord(text) {
  return /^[A-Za-z0-9_:;.,#%/=+-]+$/.test(text) ? text : `'${text.replace(/'/g, `'\\''`)}'`;
}

function commandLine() {
  const words = ['hueloom-rank'];
  for (const s of status.stores) words.push('-s', shellWord(s));
  for (const s of status.sources) words.push('-l', shellWord(s));
  if (state.image !== null) words.push(shellWord(state.imagePath || `image-${state.image}`));
  else if (state.colours.length) words.push('-p', shellWord(paletteText()));
  for (const x of exclusions()) words.push('-x', shellWord(x));
  if (state.d !== 'perceptual') words.push('-d', state.d);
  if (status.background === 'keep') words.push('--background', 'keep');
  words.push('-k', String(Math.max(loaded, pageSize())));
  return words.join(' ');
}

// ---- the chips ----

function sum() { return state.colours.reduce((s, c) => s + c.percent, 0); }

function renderChips() {
  const list = $('chips');
  list.replaceChildren();
  state.colours.forEach((c, i) => {
    const chip = $('chip-template').content.firstElementChild.cloneNode(true);
    const picker = chip.querySelector('.picker');
    const text = chip.querySelector('.text');
    const share = chip.querySelector('.share');
    const n = i + 1;
    picker.value = c.hex;
    picker.setAttribute('aria-label', `Colour ${n}: pick`);
    text.value = c.text || c.hex;
    text.setAttribute('aria-label', `Colour ${n}: hex code or name`);
    share.value = String(c.percent);
    share.setAttribute('aria-label', `Colour ${n}: share in percent`);
    chip.querySelector('.percent').textContent = `${c.percent}%`;
    chip.querySelector('.name').textContent = c.name || '';
    chip.querySelector('.up').setAttribute('aria-label', `Move colour ${n} up`);
    chip.querySelector('.down').setAttribute('aria-label', `Move colour ${n} down`);
    chip.querySelector('.remove').setAttribute('aria-label', `Remove colour ${n}`);
    chip.querySelector('.up').disabled = i === 0;
    chip.querySelector('.down').disabled = i === state.colours.length - 1;
    picker.addEventListener('input', () => {
      c.hex = picker.value; c.text = ''; text.value = c.hex; nameColour(c, chip);
      changed(false);
    });
    picker.addEventListener('change', () => changed(true));
    text.addEventListener('change', () => readColourText(c, chip, text.value));
    share.addEventListener('input', () => {
      const others = sum() - c.percent;
      c.percent = Math.min(Number(share.value), 100 - others);
      share.value = String(c.percent);
      chip.querySelector('.percent').textContent = `${c.percent}%`;
      showSum();
      changed(false);
    });
    share.addEventListener('change', () => changed(true));
    chip.querySelector('.up').addEventListener('click', () => move(i, -1));
    chip.querySelector('.down').addEventListener('click', () => move(i, 1));
    chip.querySelector('.remove').addEventListener('click', () => {
      state.colours.splice(i, 1); renderChips(); changed(true);
      (document.querySelector('#chips .text') || $('add')).focus();
    });
    list.append(chip);
    if (!c.name) nameColour(c, chip);
  });
  $('add').disabled = state.colours.length >= kMaxColours;
  showSum();
}

function move(i, by) {
  const [c] = state.colours.splice(i, 1);
  state.colours.splice(i + by, 0, c);
  renderChips();
  changed(true);
  document.querySelectorAll('#chips .chip')[i + by].querySelector(by < 0 ? '.up' : '.down').focus();
}

function showSum() {
  const s = sum();
  $('sum').textContent = `${s}%`;
  $('rest').textContent = `${100 - s}%`;
}

async function nameColour(c, chip) {
  try {
    const answer = await getJson(`/api/colour?c=${encodeURIComponent(c.hex)}`);
    c.name = answer.name;
    chip.querySelector('.name').textContent = answer.name;
  } catch (e) { /* the name is a nicety */ }
}

async function readColourText(c, chip, text) {
  const error = chip.querySelector('.error');
  try {
    const answer = await getJson(`/api/colour?c=${encodeURIComponent(text)}`);
    error.textContent = '';
    chip.querySelector('.text').removeAttribute('aria-invalid');
    c.hex = answer.colour; c.name = answer.name; c.text = text;
    chip.querySelector('.picker').value = c.hex;
    chip.querySelector('.name').textContent = c.name;
    changed(true);
  } catch (e) {
    error.textContent = e.message.replace(/^c: /, '');
    chip.querySelector('.text').setAttribute('aria-invalid', 'true');
  }
}

// ---- searching ----

function changed(push) {
  state.image = state.image !== null && state.colours.length ? null : state.image;
  writeAddress(push);
  search(0);
}

async function search(offset) {
  const seq = ++searchSeq;
  busy = true;
  // A newer search makes the one under way worthless: the browser stops
  // waiting for it (the answer would be dropped anyway).
  if (inFlight) inFlight.abort();
  const controller = new AbortController();
  inFlight = controller;
  const p = queryParameters();
  p.set('k', String(pageSize()));
  p.set('offset', String(offset));
  $('command').textContent = commandLine();
  let answer;
  try {
    if (state.uploaded) {
      p.delete('p');
      answer = await getJson(`/api/search?${p}`, { method: 'POST', body: state.uploaded, signal: controller.signal });
    } else if (state.image === null && !state.colours.length) {
      answer = { results: [], total: 0 };
    } else {
      answer = await getJson(`/api/search?${p}`, { signal: controller.signal });
    }
  } catch (e) {
    if (seq !== searchSeq) return;
    busy = false;
    $('search-error').textContent = e.message;
    if (e.message.startsWith('x:')) $('exclude-error').textContent = e.message.slice(3);
    return;
  }
  if (seq !== searchSeq) return;  // a newer search is under way
  busy = false;
  $('search-error').textContent = '';
  $('exclude-error').textContent = '';
  showResults(answer, offset);
  // Which query the results shown answer (the address's, in its form).
  $('results').dataset.query = state.uploaded ? 'upload' : queryParameters().toString();
}

function showResults(answer, offset) {
  const list = $('results');
  if (offset === 0) { list.replaceChildren(); loaded = 0; }
  total = answer.total;
  for (const r of answer.results) {
    // A copy of a picture shown above (another size of it) is named on
    // that picture's card, as the command line's text and sheet do.
    const shown = r.copyOf ? list.querySelector(`li[data-rank="${r.copyOf}"]`) : null;
    if (shown) addCopy(shown, r); else list.append(resultItem(r));
  }
  loaded = offset + answer.results.length;
  $('count').textContent = `(${loaded} of ${total})`;
  $('more').hidden = loaded >= total;
  $('command').textContent = commandLine();
}

function fileName(path) { return path.slice(path.lastIndexOf('/') + 1); }

function addCopy(item, r) {
  const copies = item.querySelector('.copies');
  const size = r.size ? `${r.size[0]}\u00d7${r.size[1]} ` : '';
  copies.textContent += `${copies.hidden ? 'also ' : ', '}${size}${fileName(r.path)}`;
  copies.hidden = false;
}

function resultItem(r) {
  const item = $('result-template').content.firstElementChild.cloneNode(true);
  const name = fileName(r.path);
  item.dataset.id = String(r.id);
  item.dataset.rank = String(r.rank);
  const link = item.querySelector('.open');
  link.href = `/api/images/${r.id}/file`;
  link.setAttribute('aria-label', `Open ${name}, the original`);
  link.target = '_blank';
  link.rel = 'noopener';
  const img = item.querySelector('img');
  img.src = `/api/images/${r.id}/thumbnail`;
  img.addEventListener('error', () => { img.hidden = true; });
  item.querySelector('.rank').textContent = `${r.rank}.`;
  item.querySelector('.file').textContent = name;
  item.querySelector('.file').title = r.path;
  item.querySelector('.distance').textContent =
    r.distance === null ? 'no distance' : `distance ${Number(r.distance).toFixed(2)}`;
  // Each name starts with what the button shows, then says which image.
  item.querySelector('.like').setAttribute('aria-label', `Like this: find images like ${name}`);
  item.querySelector('.use').setAttribute('aria-label', `Use its palette: the colours of ${name}`);
  item.querySelector('.explain').setAttribute('aria-label', `Why? How ${name} matched`);
  item.querySelector('.like').addEventListener('click', () => {
    state.image = r.id; state.imagePath = r.path; state.colours = []; state.uploaded = null;
    renderChips(); showImageQuery(name); writeAddress(true); search(0);
  });
  item.querySelector('.use').addEventListener('click', () => usePalette(r.id));
  item.querySelector('.explain').addEventListener('click', () => explain(r, name));
  return item;
}

function showImageQuery(name) {
  const p = $('image-query');
  p.hidden = state.image === null && !state.uploaded;
  p.textContent = state.uploaded ? `Images like the file ${name}` : `Images like ${name}`;
}

async function usePalette(id) {
  const info = await getJson(`/api/images/${id}`);
  state.colours = info.colours.slice(0, kMaxColours).map((c) => (
    { hex: c.colour, percent: c.percent, name: c.name, text: '' }));
  state.image = null; state.uploaded = null;
  showImageQuery('');
  renderChips(); writeAddress(true); search(0);
  const first = document.querySelector('#chips .text');
  if (first) first.focus();
}

function closeness(distance) {
  if (distance < 10) return 'close';
  if (distance < 30) return 'near';
  return 'far';
}

// A background left out, in the words of the command line's --explain:
// "background #ffffff, 62%", its share rounded half up, "<1" below a half.
function leftOutText(b) {
  const percent = Math.floor(b.percent + 0.5);
  return `background ${b.colour}, ${percent === 0 ? '<1' : percent}%`;
}

async function explain(r, name) {
  const p = queryParameters();
  p.set('id', String(r.id));
  p.delete('x');  // exclusions choose images; they move no colour
  const body = $('why-body');
  body.replaceChildren();
  const dialog = $('why');
  if (state.uploaded) {
    body.textContent = 'The flows of an uploaded image are not shown yet.';
    dialog.showModal();
    return;
  }
  try {
    const [answer, info] = await Promise.all([getJson(`/api/explain?${p}`), getJson(`/api/images/${r.id}`)]);
    const heading = document.createElement('p');
    heading.textContent = `${name}: distance ${answer.distance === null ? 'none' : Number(answer.distance).toFixed(2)}`;
    body.append(heading);
    if (answer.background) {
      const leftOut = document.createElement('p');
      leftOut.className = 'left-out';
      leftOut.textContent = `Left out: ${leftOutText(answer.background)}`;
      body.append(leftOut);
    }
    const words = document.createElement('ul');
    const byClose = new Map();
    let moved = 0;
    for (const f of answer.flows) {
      moved += f.amount;
      const key = `${closeness(f.distance)} ${f.to_name}`;
      byClose.set(key, (byClose.get(key) || 0) + f.amount);
    }
    for (const [key, amount] of [...byClose].sort((a, b) => b[1] - a[1]).slice(0, 6)) {
      const li = document.createElement('li');
      li.textContent = `${Math.round(amount)}% moved to ${key.replace(' ', ' colours: ')}`;
      words.append(li);
    }
    const unmatched = Math.round(Math.max(0, sum() - moved));
    if (state.image === null && unmatched > 0) {
      const li = document.createElement('li');
      li.textContent = `${unmatched}% has no match`;
      words.append(li);
    }
    body.append(words);
    const palette = document.createElement('ul');
    palette.className = 'palette';
    palette.setAttribute('aria-label', `The colours of ${name}`);
    for (const c of info.colours) palette.append(swatch(c, true));
    body.append(palette);
  } catch (e) {
    body.textContent = e.message;
  }
  dialog.showModal();
}

function swatch(c, excludable) {
  const li = document.createElement('li');
  const box = document.createElement('span');
  box.className = 'swatch';
  box.style.backgroundColor = c.colour;
  li.append(box, document.createTextNode(` ${c.name} ${c.percent}% `));
  if (excludable) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = 'Exclude';
    b.setAttribute('aria-label', `Leave out images with much ${c.name}`);
    b.addEventListener('click', () => {
      const list = exclusions();
      list.push(`${c.colour.slice(1)}:${Math.max(1, Math.min(99, Math.round(c.percent / 2)))}`);
      state.x = list.join('; ');
      $('exclude').value = state.x;
      $('why').close();
      writeAddress(true); search(0);
    });
    li.append(b);
  }
  return li;
}

function upload(file) {
  if (!file) return;
  state.uploaded = file; state.image = null; state.colours = [];
  renderChips(); showImageQuery(file.name); search(0);
}

// ---- start ----

function showStatus() {
  const stores = status.stores.length === 1 ? 'store ' : 'stores ';
  const from = status.stores.length
    ? stores + status.stores.join(', ')
    : status.sources.join(', ') || 'the list';
  const indexing = status.indexing ? `; ${status.indexing}` : '';
  $('status').textContent = `${status.searchable} of ${status.images} images, from ${from}${indexing}`;
}

async function fromAddress() {
  await readAddress();
  $('exclude').value = state.x;
  $('distance').value = state.d;
  renderChips();
  showImageQuery(state.image !== null ? `image ${state.image}` : '');
  search(0);
}

async function start() {
  status = await getJson('/api/status');
  showStatus();
  for (const d of status.distances) {
    const o = document.createElement('option');
    o.value = d; o.textContent = d;
    $('distance').append(o);
  }
  $('add').addEventListener('click', () => {
    const left = Math.max(0, 100 - sum());
    state.colours.push({ hex: '#4682b4', percent: Math.min(left, 20), text: '' });
    state.image = null;
    renderChips(); changed(true);
    const texts = document.querySelectorAll('#chips .text');
    texts[texts.length - 1].focus();
  });
  $('distance').addEventListener('change', () => { state.d = $('distance').value; writeAddress(true); search(0); });
  $('exclude').addEventListener('change', () => { state.x = $('exclude').value; writeAddress(true); search(0); });
  $('more').addEventListener('click', () => { if (!busy) search(loaded); });
  $('copy').addEventListener('click', () => navigator.clipboard.writeText($('command').textContent).catch(() => {}));
  $('file').addEventListener('change', () => upload($('file').files[0]));
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => { e.preventDefault(); upload(e.dataTransfer.files[0]); });
  new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting) && !$('more').hidden && !busy) search(loaded);
  }).observe($('more'));
  window.addEventListener('popstate', fromAddress);
  setInterval(async () => {
    try { status = await getJson('/api/status'); showStatus(); } catch (e) { /* shown next time */ }
  }, 5000);
  fromAddress();
}

start().catch((e) => { $('status').textContent = `Cannot reach the server: ${e.message}`; });
