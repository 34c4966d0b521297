// The service's own page: reader status, a read button, reads by itself when the events
// stream says an identity card arrived. Nothing is stored: the card's data live only in
// the page, and leave it when a read fails, when the card is taken away, after a while
// with nobody at the page (krdx serve --clear-after), or on Clear.
//
// It reads by itself only when the person opened it (typed, bookmarked, or reloaded): the
// service says so in its settings tag. Opened by another site, it reads nothing until the
// person presses Read card.
'use strict';

const api = '/api/v1';
const $ = (id) => document.getElementById(id);

// <meta name="krdx-settings" content="auto-read=on; clear-after=60; local-only=yes">,
// filled in by the service; without it the page reads only on a press of the button.
function pageSettings() {
  const tag = document.querySelector('meta[name="krdx-settings"]');
  const values = {};
  for (const part of (tag ? tag.content : '').split(';')) {
    const at = part.indexOf('=');
    if (at > 0) values[part.slice(0, at).trim()] = part.slice(at + 1).trim();
  }
  const seconds = parseInt(values['clear-after'], 10);
  return {
    autoRead: values['auto-read'] === 'on',
    clearAfterMs: (seconds > 0 ? seconds : 60) * 1000,
    localOnly: values['local-only'] === 'yes',
  };
}

// A token in the address (#token=...) is taken, then removed from the address bar and
// from this tab's history, so that it is neither on the screen nor one Back away. It is
// kept for this tab only (sessionStorage), so that a reload needs it no more.
function takeToken() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (params.has('token')) {
    const given = params.get('token').trim();
    params.delete('token');
    const rest = params.toString();
    history.replaceState(history.state, '', location.pathname + location.search + (rest ? '#' + rest : ''));
    if (given) keepToken(given);
    return given;
  }
  try {
    return sessionStorage.getItem('krdx-token') || '';
  } catch (e) {
    return '';
  }
}
function keepToken(value) {
  try {
    sessionStorage.setItem('krdx-token', value);
  } catch (e) {
    // Storage refused (private mode): the token lasts as long as the page.
  }
}

const settings = pageSettings();
let autoRead = settings.autoRead;
let listening = false;
let token = takeToken();
let reading = false;
// A card read and not yet taken away: the stream's "card" for it, repeated when a stream
// opens, reads it no second time.
let cardOnReader = false;
let clearTimer = 0;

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
                                 message: 'The card reader service does not answer.',
                                 message_zh: '读卡服务没有响应。' } };
  }
  if (answer.status === 401) askForToken();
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
    const why = s.error.name === 'SERVICE_UNAUTHORIZED' ? '需要访问令牌 · Access token needed'
              : s.error.name === 'SERVICE_UNREACHABLE' ? '服务没有响应 · Service not answering'
              : (s.error.message_zh ? s.error.message_zh + ' ' : '') + s.error.message;
    setReader(false, '服务不可用 · Service unavailable — ' + why);
    return;
  }
  $('version').textContent = 'krdx ' + s.version;
  const r = s.reader;
  setReader(r.open, r.open ? '读卡器已连接 · Reader ready — ' + (r.device_number || r.link)
                           : '读卡器未连接 · No reader — ' + r.link);
}

// What desk staff read for the failures whose remedy is not in the service's sentence.
const staffTexts = {
  SERVICE_UNAUTHORIZED: ['此读卡服务需要访问令牌。', 'This card reader service needs an access token.'],
};

function showError(error) {
  $('error').hidden = false;
  const own = staffTexts[error.name];
  const zh = own ? own[0] : error.message_zh;
  const en = own ? own[1] : error.message;
  const box = $('error-message');
  box.textContent = '';
  if (zh) {
    const line = document.createElement('span');
    line.className = 'zh';
    line.textContent = zh;
    box.append(line, ' ');
  }
  const line = document.createElement('span');
  line.className = zh ? 'en' : '';
  line.textContent = en;
  box.append(line);
  $('error-name').textContent = error.name;
  $('error-code').textContent = '(' + error.code + ')';
}

// The hint after a failure: what to do about its cause.
function hintFor(error) {
  const name = error.name || '';
  if (name === 'SERVICE_UNREACHABLE') {
    return ['读卡服务没有响应：请确认读卡服务（krdx serve）正在运行，或联系管理员。',
            'The card reader service does not answer: check that krdx serve is running, or call the administrator.'];
  }
  if (name === 'SERVICE_READER_UNAVAILABLE' || ['READER_NO_HANDLE', 'READER_NOT_SENT',
      'READER_NO_ANSWER', 'READER_EMPTY_ANSWER'].includes(name)) {
    return ['读卡器没有连接：请检查读卡器的连接线和电源，然后再读。',
            'The reader is not connected: check its cable and power, then read again.'];
  }
  if (name === 'SERVICE_NO_SERVER') {
    return ['读卡服务没有设置安全模块服务器：请管理员用 --server 启动服务。',
            'No security-module server is set: the administrator starts the service with --server.'];
  }
  if (name === 'SERVICE_UNAUTHORIZED') {
    return ['请在上方输入管理员提供的访问令牌。', 'Enter the access token your administrator gave you, above.'];
  }
  if (name === 'SERVICE_BUSY' || name === 'SERVICE_DEADLINE_PASSED' || name === 'TIEC_SAMV_BUSY') {
    return ['读卡器正忙，请稍后再读。', 'The reader is busy: read again in a moment.'];
  }
  if (name === 'TIEC_CONNECT_SERVER' || /^TIEC_(RECEIVE|SEND)_/.test(name) ||
      name === 'TIEC_QUERY_PSAM_STATUS') {
    return ['连不上安全模块服务器：请检查网络，或联系管理员。',
            'The security-module server cannot be reached: check the network, or call the administrator.'];
  }
  if (name === 'TIEC_REQUESTB' || name === 'TIEC_SELECTB' || name === 'READER_NO_CARD') {
    return ['请将身份证平放在读卡器上再试。', 'Place the card flat on the reader and try again.'];
  }
  if (name.startsWith('TIEC_') || name.startsWith('READER_')) {
    return ['请将身份证平放在读卡器上不要移动，再读一次。', 'Keep the card flat and still on the reader and read again.'];
  }
  return ['读卡失败，请再试一次；如果仍然失败，请联系管理员。',
          'The read failed: try again; if it fails again, call the administrator.'];
}

function setHint(zh, en) {
  const hint = $('hint');
  hint.textContent = zh;
  const line = document.createElement('span');
  line.className = 'en';
  line.textContent = en;
  hint.append(document.createElement('br'), line);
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

// The photo box says when the card's photo did not decode (no JPEG came, or the browser
// could not show it); Clear puts back what it said.
const photoBoxText = $('photo-empty').innerHTML;
function notePhoto(answer) {
  const img = $('photo');
  const undecodable = () => {
    img.hidden = true;
    const box = $('photo-empty');
    box.hidden = false;
    box.classList.add('photo-bad');
    box.textContent = '照片无法解码';
    const en = document.createElement('small');
    en.textContent = 'The photo could not be decoded';
    box.append(en);
  };
  if (answer.photo === null) undecodable();
  else img.onerror = undecodable;
}

function forgetCard() {
  window.clearTimeout(clearTimer);
  clearTimer = 0;
  $('photo').onerror = null;
  clearCard();
  $('photo-empty').innerHTML = photoBoxText;
  $('photo-empty').classList.remove('photo-bad');
}

// A card's data stay while someone uses the page, and go after clearAfterMs without.
function armClearTimer() {
  window.clearTimeout(clearTimer);
  clearTimer = window.setTimeout(() => {
    forgetCard();
    setHint('为保护个人信息，已清除屏幕上的身份证信息。', 'The card\'s data were cleared from the screen to protect them.');
  }, settings.clearAfterMs);
}
for (const activity of ['pointerdown', 'keydown', 'wheel']) {
  document.addEventListener(activity, () => { if (clearTimer) armClearTimer(); }, { passive: true });
}

async function readCard() {
  if (reading) return;
  reading = true;
  $('read-button').disabled = true;
  $('card').classList.add('reading');
  $('error').hidden = true;
  const answer = await call('POST', '/identity/read', { photo: 'jpeg' });
  forgetCard();
  if (answer.ok) {
    showCard(answer);
    notePhoto(answer);
    armClearTimer();
    cardOnReader = true;
    setHint('读取完成。可以取走身份证。', 'Done: the card may be taken away.');
  } else {
    showError(answer.error);
    setHint(...hintFor(answer.error));
    refreshStatus();  // the reader or the service may be gone: the status says so at once
  }
  $('card').classList.remove('reading');
  $('read-button').disabled = false;
  reading = false;
}

function onEvent(name, data) {
  if (name === 'card' && data.kind === 'identity') {
    if (cardOnReader) return;
    setHint('检测到身份证，正在读取…', 'Identity card found, reading…');
    readCard();
  } else if (name === 'card') {
    setHint('读卡器上的卡不是身份证。', 'The card on the reader is not an identity card.');
  } else if (name === 'removed') {
    cardOnReader = false;
    forgetCard();
    setHint('卡已移开。', 'The card was taken away.');
  } else if (name === 'reader') {
    if (!data.open) {
      setHint('读卡器没有连接：请检查读卡器的连接线和电源。', 'The reader is not connected: check its cable and power.');
    }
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

function startListening() {
  if (listening) return;
  listening = true;
  listen();
}

function askForToken() {
  const box = $('token-box');
  if (!box.hidden) return;
  box.hidden = false;
  $('token-wrong').hidden = !token;
  setHint(...hintFor({ name: 'SERVICE_UNAUTHORIZED' }));
  $('token-input').focus();
}

function useToken() {
  token = $('token-input').value.trim();
  $('token-input').value = '';
  $('token-box').hidden = true;
  keepToken(token);
  refreshStatus();
}

// A press of the button is the person's own act: from then on the page also reads by
// itself, as if they had opened it.
$('read-button').addEventListener('click', () => {
  autoRead = true;
  readCard();
  startListening();
});
$('clear-button').addEventListener('click', forgetCard);
$('token-button').addEventListener('click', useToken);
$('token-input').addEventListener('keydown', (e) => { if (e.key === 'Enter') useToken(); });
$('local-only').hidden = !settings.localOnly;
if (!autoRead) {
  setHint('此页面由其他网站打开，不会自动读卡。需要读卡时，请点击“读卡”。',
          'This page was opened from another web site, so it reads no card by itself: press Read card to read one.');
}
refreshStatus();
setInterval(refreshStatus, 10000);
if (autoRead) startListening();
