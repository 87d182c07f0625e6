'use strict';
// The web page of the recorder: log-in, live grid, calendar, timelines,
// playback and download. Talks to the service's JSON API only.

const $ = (id) => document.getElementById(id);
const NoSignalAfterMs = 5000;
// Live video plays this far behind the buffered end: a new stream starts
// there (not at the key frame it begins with, up to a whole group of
// pictures back), and so does a jump. Trailing by more than CatchUpS it
// plays a little faster until it is back; by more than LiveLagS it jumps.
// Keep this much played video in the buffer.
const LiveEdgeS = 0.1;
const CatchUpS = 0.15;
const CatchUpRate = 1.1;
const LiveLagS = 1;
const KeepPlayedS = 10;
// A channel's codec is known only once its camera has sent a stream, which
// may be after the grid opened: the channel list is read again this often
// while the live view is shown, and a tile whose codec changed switches
// between pictures and video.
const CodecCheckMs = 3000;
let channelCodecs = null; // Promise of Map channel -> codec, newest known
let codecWatch = null;    // interval reading the channel list again
let gridNumber = 0;       // counts grids, so an old answer is not applied
let me = null;            // {user, channels}
let layout = 4;
let single = 0;           // channel shown large, 0 = grid
let tiles = [];           // live tiles in the grid
let month = null;         // first day of the shown month
let chosenDay = null;     // "yyyymmdd"
let daysWithRecordings = new Set();
let player = null;

function pad(n, width = 2) { return String(n).padStart(width, '0'); }
function dayText(date) { return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`; }
function isoLocal(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}
function dateOfDay(day) { return new Date(Number(day.slice(0, 4)), Number(day.slice(4, 6)) - 1, Number(day.slice(6, 8))); }
function wsUrl(path) { return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + path; }

async function api(path, options = {}) {
  const response = await fetch(path, Object.assign({credentials: 'same-origin'}, options));
  if (response.status === 401) { showLogin(''); throw new Error('需要登录'); }
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(body.error || `错误 ${response.status}`);
  return body;
}

// ---- log-in ----
function showLogin(message) {
  stopLive();
  stopPlayback();
  $('main').hidden = true;
  $('login').hidden = false;
  $('login-message').textContent = message;
}

async function logIn(event) {
  event.preventDefault();
  const body = new URLSearchParams({user: $('login-user').value, password: $('login-password').value});
  const response = await fetch('/api/login', {method: 'POST', body, credentials: 'same-origin'});
  const answer = await response.json().catch(() => ({}));
  $('login-password').value = '';
  if (!response.ok) { $('login-message').textContent = answer.error || '登录失败'; return; }
  start();
}

async function logOut() {
  await fetch('/api/logout', {method: 'POST', credentials: 'same-origin'}).catch(() => {});
  showLogin('已退出');
}

async function start() {
  try { me = await api('/api/me'); } catch (e) { return; }
  $('login').hidden = true;
  $('main').hidden = false;
  $('who').textContent = `用户: ${me.user}`;
  const select = $('download-channel');
  select.textContent = '';
  for (const channel of me.channels) select.add(new Option(`通道 ${channel}`, channel));
  layout = me.channels.length <= 1 ? 1 : me.channels.length <= 4 ? 4 : me.channels.length <= 9 ? 9 : 16;
  single = 0;
  // Nothing of a previous user stays on the page.
  month = null;
  chosenDay = null;
  $('timelines').textContent = '';
  $('day-title').textContent = '';
  $('play-picture').removeAttribute('src');
  $('play-time').textContent = '';
  showTab('live');
}

// ---- live ----
function stopLive() {
  clearInterval(codecWatch);
  codecWatch = null;
  ++gridNumber;
  for (const tile of tiles) tile.close();
  tiles = [];
  $('grid').textContent = '';
}

class LiveTile {
  constructor(channel, parent) {
    this.channel = channel;
    this.element = document.createElement('div');
    this.element.className = 'tile';
    this.element.dataset.channel = channel;
    this.element.dataset.frames = '0';
    this.element.dataset.kind = 'picture';
    this.image = document.createElement('img');
    this.image.alt = `通道 ${channel}`;
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = `通道 ${channel}`;
    this.noSignal = document.createElement('div');
    this.noSignal.className = 'nosignal';
    this.noSignal.textContent = '无视频信号';
    this.noSignal.hidden = true;
    this.element.append(this.image, label, this.noSignal);
    this.element.addEventListener('dblclick', () => { single = single ? 0 : channel; showGrid(); });
    parent.append(this.element);
    this.lastPicture = Date.now();
    this.closed = false;
    this.attempt = 0;        // counts connects; an older one that waited gives up
    this.videoWanted = null; // what the current connection asked for
    this.watch = setInterval(() => { this.noSignal.hidden = Date.now() - this.lastPicture < NoSignalAfterMs; }, 1000);
    this.connect();
  }
  async connect() {
    if (this.closed) return;
    const attempt = ++this.attempt;
    // H.264 goes to a <video> as the camera's own stream when the browser
    // can play it; everything else (and a codec not known yet) as pictures.
    let video = false;
    if (!this.pictures && window.MediaSource && channelCodecs) {
      video = (await channelCodecs).get(this.channel) === 'h264';
      if (this.closed || attempt !== this.attempt) return;
    }
    this.videoWanted = video;
    if (video) { this.connectVideo(); return; }
    this.socket = new WebSocket(wsUrl(`/api/channels/${this.channel}/live`));
    this.socket.binaryType = 'arraybuffer';
    this.socket.onmessage = (event) => this.show(event.data);
    this.socket.onclose = () => { if (!this.closed) this.retry = setTimeout(() => this.connect(), 2000); };
  }
  connectVideo() {
    const socket = new WebSocket(wsUrl(`/api/channels/${this.channel}/live.mp4`));
    this.socket = socket;
    socket.binaryType = 'arraybuffer';
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') {
        let type = '';
        try { type = JSON.parse(event.data).mime || ''; } catch (e) { type = ''; }
        if (type && MediaSource.isTypeSupported(type)) this.startVideo(type);
        else this.toPictures();
        return;
      }
      if (!this.video) return;
      this.queue.push(new Uint8Array(event.data));
      this.pump();
    };
    socket.onclose = () => {
      this.stopVideo();
      if (!this.closed) this.retry = setTimeout(() => this.connect(), 2000);
    };
  }
  // The channel list names `codec` for this channel now. A tile that shows
  // the other kind than the codec calls for connects again; the other tiles
  // go on undisturbed. An unknown codec (no stream yet) changes nothing.
  follow(codec) {
    if (this.closed || !codec || this.videoWanted === null) return;
    const video = codec === 'h264' && !this.pictures && !!window.MediaSource;
    if (video !== this.videoWanted) this.reconnect();
  }
  reconnect() {
    clearTimeout(this.retry);
    if (this.socket) { this.socket.onclose = null; this.socket.onmessage = null; this.socket.close(); }
    this.socket = null;
    this.stopVideo();
    this.connect();
  }
  // The browser cannot play this stream: pictures from now on.
  toPictures() {
    this.pictures = true;
    if (this.socket) { this.socket.onclose = null; this.socket.close(); }
    this.stopVideo();
    this.connect();
  }
  startVideo(type) {
    this.stopVideo();
    const video = document.createElement('video');
    video.muted = true;
    video.autoplay = true;
    video.playsInline = true;
    video.setAttribute('muted', '');
    video.setAttribute('playsinline', '');
    const source = new MediaSource();
    video.src = URL.createObjectURL(source);
    video.addEventListener('error', () => { if (this.video === video) this.toPictures(); });
    video.addEventListener('timeupdate', () => {
      this.element.dataset.time = String(video.currentTime);
      this.lastPicture = Date.now();
      this.noSignal.hidden = true;
    });
    source.addEventListener('sourceopen', () => {
      if (this.video !== video) return;
      try {
        this.buffer = source.addSourceBuffer(type);
      } catch (e) { this.toPictures(); return; }
      this.buffer.addEventListener('updateend', () => this.pump());
      this.pump();
    }, {once: true});
    this.video = video;
    this.buffer = null;
    this.queue = [];
    this.atEdge = false;
    this.image.hidden = true;
    this.element.prepend(video);
    this.element.dataset.kind = 'video';
  }
  stopVideo() {
    if (!this.video) return;
    URL.revokeObjectURL(this.video.src);
    this.video.removeAttribute('src');
    this.video.remove();
    this.video = null;
    this.buffer = null;
    this.queue = [];
    this.image.hidden = false;
    this.element.dataset.kind = 'picture';
  }
  // Appends what came, keeps the playhead near the live edge and trims
  // what was played long ago; one buffer operation at a time.
  pump() {
    const video = this.video;
    const buffer = this.buffer;
    if (!video || !buffer || buffer.updating) return;
    const ranges = buffer.buffered;
    if (ranges.length) {
      const start = ranges.start(ranges.length - 1);
      const end = ranges.end(ranges.length - 1);
      const lag = end - video.currentTime;
      if (!this.atEdge || lag > LiveLagS || video.currentTime < start) {
        video.currentTime = Math.max(start, end - LiveEdgeS);
        video.playbackRate = 1;
        this.atEdge = true;
      } else if (lag > CatchUpS) {
        video.playbackRate = CatchUpRate;
      } else if (lag <= LiveEdgeS) {
        video.playbackRate = 1;
      }
      if (video.currentTime - ranges.start(0) > 2 * KeepPlayedS) {
        buffer.remove(0, video.currentTime - KeepPlayedS);
        return;
      }
    }
    if (this.queue.length) {
      const size = this.queue.reduce((sum, part) => sum + part.length, 0);
      const bytes = new Uint8Array(size);
      let at = 0;
      for (const part of this.queue) { bytes.set(part, at); at += part.length; }
      this.queue = [];
      try {
        buffer.appendBuffer(bytes);
      } catch (e) {
        // Full or broken: start again from the next key frame.
        if (this.socket) this.socket.close();
        return;
      }
      this.element.dataset.frames = String(Number(this.element.dataset.frames) + 1);
    }
    if (video.paused) video.play().catch(() => {});
  }
  show(data) {
    if (!(data instanceof ArrayBuffer) || data.byteLength <= 8) return;
    const jpeg = new Uint8Array(data, 8);
    let hash = 2166136261;
    for (let i = 0; i < jpeg.length; i += 7) hash = Math.imul(hash ^ jpeg[i], 16777619) >>> 0;
    const url = URL.createObjectURL(new Blob([jpeg], {type: 'image/jpeg'}));
    const old = this.image.src;
    this.image.src = url;
    if (old) URL.revokeObjectURL(old);
    this.lastPicture = Date.now();
    this.noSignal.hidden = true;
    this.element.dataset.frames = String(Number(this.element.dataset.frames) + 1);
    this.element.dataset.hash = String(hash);
  }
  close() {
    this.closed = true;
    clearInterval(this.watch);
    clearTimeout(this.retry);
    if (this.socket) this.socket.close();
    this.stopVideo();
    if (this.image.src) URL.revokeObjectURL(this.image.src);
  }
}

// Map channel -> codec ("" or null while unknown), null when the list could
// not be read.
function readCodecs() {
  return api('/api/channels').then((list) => new Map(list.map((one) => [one.number, one.codec])))
    .catch(() => null);
}

function showGrid() {
  stopLive();
  const grid = $('grid');
  const panes = single ? 1 : layout;
  const side = Math.sqrt(panes);
  grid.style.gridTemplateColumns = `repeat(${side}, 1fr)`;
  grid.style.gridTemplateRows = `repeat(${side}, 1fr)`;
  const channels = single ? [single] : me.channels.slice(0, panes);
  channelCodecs = readCodecs().then((codecs) => codecs || new Map());
  for (const channel of channels) tiles.push(new LiveTile(channel, grid));
  const number = gridNumber;
  let reading = false;
  codecWatch = setInterval(async () => {
    if (reading) return;
    reading = true;
    const codecs = await readCodecs();
    reading = false;
    // A failed read keeps what was known; a grid built since is not this one.
    if (!codecs || number !== gridNumber) return;
    channelCodecs = Promise.resolve(codecs);
    for (const tile of tiles) tile.follow(codecs.get(tile.channel));
  }, CodecCheckMs);
  for (let i = channels.length; i < panes; ++i) {
    const empty = document.createElement('div');
    empty.className = 'tile empty';
    grid.append(empty);
  }
  for (const button of document.querySelectorAll('.layout'))
    button.classList.toggle('active', !single && Number(button.dataset.layout) === layout);
}

// ---- playback: calendar, timelines, player ----
async function showMonth() {
  $('month-title').textContent = `${month.getFullYear()} 年 ${month.getMonth() + 1} 月`;
  daysWithRecordings = new Set();
  await Promise.all(me.channels.map(async (channel) => {
    try { for (const day of (await api(`/api/days?channel=${channel}`)).days) daysWithRecordings.add(day); } catch (e) {}
  }));
  const box = $('calendar-days');
  box.textContent = '';
  for (const name of ['日', '一', '二', '三', '四', '五', '六']) {
    const cell = document.createElement('span');
    cell.className = 'weekday';
    cell.textContent = name;
    box.append(cell);
  }
  for (let i = 0; i < month.getDay(); ++i) box.append(document.createElement('span'));
  const days = new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
  for (let d = 1; d <= days; ++d) {
    const day = dayText(new Date(month.getFullYear(), month.getMonth(), d));
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = d;
    button.dataset.day = day;
    button.classList.toggle('has', daysWithRecordings.has(day));
    button.classList.toggle('chosen', day === chosenDay);
    button.addEventListener('click', () => openDay(day));
    box.append(button);
  }
}

async function openDay(day) {
  chosenDay = day;
  for (const button of document.querySelectorAll('.calendar-days button'))
    button.classList.toggle('chosen', button.dataset.day === day);
  const date = dateOfDay(day);
  $('day-title').textContent = `${date.getFullYear()} 年 ${date.getMonth() + 1} 月 ${date.getDate()} 日`;
  const box = $('timelines');
  box.textContent = '';
  const hours = document.createElement('div');
  hours.className = 'hours';
  for (let h = 0; h <= 24; h += 2) {
    const label = document.createElement('span');
    label.style.left = `${h / 24 * 100}%`;
    label.textContent = pad(h);
    hours.append(label);
  }
  for (const channel of me.channels) {
    const row = document.createElement('div');
    row.className = 'timeline-row';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = `通道 ${channel}`;
    const line = document.createElement('div');
    line.className = 'timeline';
    line.dataset.channel = channel;
    for (let h = 1; h < 24; ++h) {
      const tick = document.createElement('div');
      tick.className = 'tick';
      tick.style.left = `${h / 24 * 100}%`;
      line.append(tick);
    }
    row.append(name, line);
    box.append(row);
    api(`/api/recordings?channel=${channel}&day=${day}`).then((answer) => {
      const length = answer.day_end_ms - answer.day_start_ms;
      line.dataset.dayStart = answer.day_start_ms;
      line.dataset.dayEnd = answer.day_end_ms;
      for (const span of answer.spans) {
        const block = document.createElement('div');
        block.className = `span ${span.kind === 'AC' ? 'ac' : 'cc'}`;
        block.style.left = `${(span.start_ms - answer.day_start_ms) / length * 100}%`;
        block.style.width = `${(span.end_ms - span.start_ms) / length * 100}%`;
        block.title = `${span.start.slice(11, 19)} - ${span.end.slice(11, 19)} ${span.kind === 'AC' ? '移动侦测' : '连续'}`;
        line.append(block);
      }
      line.dataset.spans = String(answer.spans.length);
      line.spans = answer.spans;
    }).catch(() => {});
    line.addEventListener('click', (event) => {
      if (!line.dataset.dayStart) return;
      const rect = line.getBoundingClientRect();
      const start = Number(line.dataset.dayStart), end = Number(line.dataset.dayEnd);
      let at = start + Math.max(0, Math.min(1, (event.clientX - rect.left) / rect.width)) * (end - start);
      // A pixel is more than a minute of the day: a click a few pixels off a
      // stretch of recording means that stretch.
      const near = 3 * (end - start) / rect.width;
      let best = null;
      for (const span of line.spans || []) {
        const distance = at < span.start_ms ? span.start_ms - at : at > span.end_ms ? at - span.end_ms : 0;
        if (distance <= near && (!best || distance < best.distance)) best = {span, distance};
      }
      if (best) at = Math.max(best.span.start_ms, Math.min(best.span.end_ms, at));
      play(channel, at);
    });
  }
  box.append(hours);
}

function stopPlayback() {
  if (player) { player.closed = true; player.socket.close(); player = null; }
}

function play(channel, fromMs) {
  stopPlayback();
  const speed = $('play-speed').value;
  const socket = new WebSocket(wsUrl(`/api/play?channel=${channel}&from=${isoLocal(fromMs)}&speed=${speed}`));
  socket.binaryType = 'arraybuffer';
  const current = {channel, socket, closed: false, at: fromMs};
  player = current;
  $('play-title').textContent = `通道 ${channel} 回放`;
  const picture = $('play-picture');
  picture.dataset.frames = '0';
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') { $('play-title').textContent = `通道 ${channel} 回放结束`; return; }
    const view = new DataView(event.data);
    const ms = view.getFloat64(0, false);
    current.at = ms;
    const url = URL.createObjectURL(new Blob([new Uint8Array(event.data, 8)], {type: 'image/jpeg'}));
    const old = picture.src;
    picture.src = url;
    if (old && old.startsWith('blob:')) URL.revokeObjectURL(old);
    picture.dataset.frames = String(Number(picture.dataset.frames) + 1);
    picture.dataset.time = String(ms);
    $('play-time').textContent = isoLocal(ms).replace('T', ' ');
    for (const line of document.querySelectorAll('.timeline')) {
      let cursor = line.querySelector('.cursor');
      if (Number(line.dataset.channel) !== channel) { if (cursor) cursor.remove(); continue; }
      if (!cursor) { cursor = document.createElement('div'); cursor.className = 'cursor'; line.append(cursor); }
      const start = Number(line.dataset.dayStart), end = Number(line.dataset.dayEnd);
      cursor.style.left = `${(ms - start) / (end - start) * 100}%`;
    }
  };
}

async function download() {
  const message = $('download-message');
  message.textContent = '';
  if (!chosenDay) { message.textContent = '请先在日历中选择日期'; return; }
  const date = dateOfDay(chosenDay);
  const day = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  const fix = (t) => (t.length === 5 ? t + ':00' : t);
  const url = `/api/export?channel=${$('download-channel').value}&from=${day}T${fix($('download-from').value)}&to=${day}T${fix($('download-to').value)}`;
  // Asked first, so an error shows here instead of as a broken download.
  const check = await fetch(url, {method: 'HEAD', credentials: 'same-origin'});
  if (!check.ok) { message.textContent = check.status === 404 ? '该时段没有录像' : `下载失败 (${check.status})`; return; }
  const link = document.createElement('a');
  link.href = url;
  link.download = '';
  document.body.append(link);
  link.click();
  link.remove();
  message.textContent = '下载已开始';
}

function showTab(name) {
  $('tab-live').classList.toggle('active', name === 'live');
  $('tab-playback').classList.toggle('active', name === 'playback');
  $('live-view').hidden = name !== 'live';
  $('playback-view').hidden = name !== 'playback';
  if (name === 'live') { stopPlayback(); showGrid(); return; }
  stopLive();
  if (!month) { const now = new Date(); month = new Date(now.getFullYear(), now.getMonth(), 1); }
  showMonth();
  if (!chosenDay) openDay(dayText(new Date()));
}

document.addEventListener('DOMContentLoaded', () => {
  $('login-form').addEventListener('submit', logIn);
  $('logout').addEventListener('click', logOut);
  $('tab-live').addEventListener('click', () => showTab('live'));
  $('tab-playback').addEventListener('click', () => showTab('playback'));
  for (const button of document.querySelectorAll('.layout'))
    button.addEventListener('click', () => { layout = Number(button.dataset.layout); single = 0; showGrid(); });
  $('month-prev').addEventListener('click', () => { month = new Date(month.getFullYear(), month.getMonth() - 1, 1); showMonth(); });
  $('month-next').addEventListener('click', () => { month = new Date(month.getFullYear(), month.getMonth() + 1, 1); showMonth(); });
  $('play-stop').addEventListener('click', stopPlayback);
  $('play-speed').addEventListener('change', () => { if (player) play(player.channel, player.at); });
  $('download-button').addEventListener('click', download);
  fetch('/api/me', {credentials: 'same-origin'}).then((r) => (r.ok ? start() : showLogin(''))).catch(() => showLogin(''));
});
