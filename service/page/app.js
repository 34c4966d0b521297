// The service's own page: reader status, a read button, reads by itself when the events
// stream says an identity card arrived. Nothing is stored: the card's data live only in
// the page until it is cleared or closed.
'use strict';

const api = '/api/v1';
let token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
let reading = false;

const $ = (id) => document.getElementById(id);

function headers(extra) {
  const h = Object.assign({}, extra || {});
  if (token) h.Authorization = 'Bearer ' + token;
  return h;
}

async function call(method, path, body) {
  const options = { method, headers: headers(body ? { 'Content-Type': 'application/json' } : {}) };
  if (body) options.body = JSON.stringify(body);
  let answer;
  try {
    answer = await fetch(api + path, options);
  } catch (e) {
    return { ok: false, error: { code: 0, name: 'SERVICE_UNREACHABLE',
                                 message: '读卡服务没有响应。The card reader service does not answer.' } };
  }
  if (answer.status === 401) $('token-box').hidden = false;
  try {
    return await answer.json();
  } catch (e) {
    return { ok: false, error: { code: answer.status, name: 'HTTP_' + answer.status,
                                 message: answer.statusText } };
  }
}

function setReader(open, text) {
  const box = $('reader-status');
  box.className = 'status ' + (open ? 'status-ok' : 'status-bad');
  $('reader-text').textContent = text;
}

async function refreshStatus() {
  const s = await call('GET', '/status');
  if (!s.ok) {
    setReader(false, '服务不可用 · ' + s.error.message);
    return;
  }
  $('version').textContent = 'krdx ' + s.version;
  const r = s.reader;
  setReader(r.open, r.open ? '读卡器已连接 · Reader ready — ' + (r.device_number || r.link)
                           : '读卡器未连接 · No reader — ' + r.link);
}

function showError(error) {
  $('error').hidden = false;
  $('error-message').textContent = error.message;
  $('error-name').textContent = error.name;
  $('error-code').textContent = '(' + error.code + ')';
}

// 19800101 -> 1980年01月01日; other text as it is ("长期" on long-term cards).
function day(text) {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text || '');
  return m ? m[1] + '年' + m[2] + '月' + m[3] + '日' : (text || '—');
}
function dotted(text) {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text || '');
  return m ? m[1] + '.' + m[2] + '.' + m[3] : (text || '—');
}

// Each kind of card has its own block of fields in the page; the other blocks are hidden.
const cardTitles = {
  resident: ['中华人民共和国居民身份证', 'Resident Identity Card'],
  hk_macao_taiwan: ['港澳台居民居住证', 'Residence Permit for Hong Kong, Macao and Taiwan Residents'],
  foreign_permanent: ['中华人民共和国外国人永久居留身份证', 'Foreign Permanent Resident ID Card'],
  unknown: ['未知版式的证件', 'Card of a layout not known here'],
};

// The text of one field as its data-format says; data-key names its member of the card.
function fieldText(dd, c) {
  const key = dd.dataset.key;
  switch (dd.dataset.format) {
    case 'named': return c[key] || c[key + '_code'] || '—';
    case 'day': return day(c[key]);
    case 'valid': return dotted(c.valid_from) + ' – ' + dotted(c.valid_to);
    case 'checked':
      return c[key] ? c[key] + (c.id_number_valid === false ? '  ⚠ 校验位不符 Check digit wrong' : '') : '—';
    case 'nationality':
      return c.nationality ? c.nationality + ' ' + c.nationality_en + ' (' + c.nationality_code + ')'
                           : (c.nationality_code || '—');
    default: return c[key] || '—';
  }
}

function showLayout(type) {
  const kind = cardTitles[type] ? type : 'unknown';
  $('card').dataset.type = kind;
  for (const block of document.querySelectorAll('#card [data-layout]')) {
    block.hidden = block.dataset.layout !== kind;
  }
  $('card-title').textContent = cardTitles[kind][0];
  $('card-title-en').textContent = cardTitles[kind][1];
}

function showCard(answer) {
  const c = answer.card;
  showLayout(c.card_type || 'resident');
  for (const dd of document.querySelectorAll('#card [data-layout]:not([hidden]) dd')) {
    if (dd.dataset.key || dd.dataset.format) dd.textContent = fieldText(dd, c);
  }
  $('card').classList.toggle('expired', c.expired === true);
  $('expired-mark').hidden = c.expired !== true;
  const img = $('photo');
  if (answer.photo && answer.photo.base64) {
    img.src = 'data:' + answer.photo.type + ';base64,' + answer.photo.base64;
    img.hidden = false;
    $('photo-empty').hidden = true;
  } else {
    img.hidden = true;
    $('photo-empty').hidden = false;
  }
  $('elapsed').textContent = '读卡用时 ' + answer.elapsed_ms + ' ms · Read in ' + answer.elapsed_ms + ' ms';
  $('read-at').textContent = new Date().toLocaleTimeString();
  $('card').classList.remove('empty');
}

function clearCard() {
  for (const dd of document.querySelectorAll('#card dd[data-key], #card dd[data-format]')) {
    dd.textContent = '—';
  }
  showLayout('resident');
  $('card').classList.remove('expired');
  $('expired-mark').hidden = true;
  const img = $('photo');
  img.removeAttribute('src');
  img.hidden = true;
  $('photo-empty').hidden = false;
  $('elapsed').textContent = '';
  $('read-at').textContent = '';
  $('error').hidden = true;
  $('card').classList.add('empty');
}

async function readCard() {
  if (reading) return;
  reading = true;
  $('read-button').disabled = true;
  $('card').classList.add('reading');
  $('error').hidden = true;
  const answer = await call('POST', '/identity/read', { photo: 'jpeg' });
  if (answer.ok) {
    showCard(answer);
    $('hint').textContent = '读取完成。可以取走身份证。 Done: the card may be taken away.';
  } else {
    showError(answer.error);
    $('hint').textContent = '请将身份证放在读卡器上再试。 Place the card on the reader and try again.';
  }
  $('card').classList.remove('reading');
  $('read-button').disabled = false;
  reading = false;
}

function onEvent(name, data) {
  if (name === 'card' && data.kind === 'identity') {
    $('hint').textContent = '检测到身份证，正在读取… Identity card found, reading…';
    readCard();
  } else if (name === 'card') {
    $('hint').textContent = '读卡器上的卡不是身份证。The card on the reader is not an identity card.';
  } else if (name === 'removed') {
    $('hint').textContent = '卡已移开。The card was taken away.';
  } else if (name === 'reader') {
    refreshStatus();
  }
}

// The events stream through fetch rather than EventSource, so that it can carry the token.
async function listen() {
  try {
    const answer = await fetch(api + '/events', { headers: headers() });
    if (!answer.ok || !answer.body) throw new Error('no stream');
    const reader = answer.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        let name = 'message', data = '';
        for (const line of block.split('\n')) {
          if (line.startsWith('event: ')) name = line.slice(7);
          if (line.startsWith('data: ')) data += line.slice(6);
        }
        if (data) onEvent(name, JSON.parse(data));
      }
    }
  } catch (e) {
    // The service restarted or is gone: try again shortly.
  }
  setTimeout(listen, 2000);
}

$('read-button').addEventListener('click', readCard);
$('clear-button').addEventListener('click', clearCard);
$('token-button').addEventListener('click', () => {
  token = $('token-input').value.trim();
  $('token-box').hidden = true;
  refreshStatus();
});
refreshStatus();
setInterval(refreshStatus, 10000);
listen();
