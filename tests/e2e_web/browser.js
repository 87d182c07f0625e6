'use strict';
// Drives Debian's chromium through the recorder's page:
//   node browser.js URL ALICE_PASSWORD BOB_PASSWORD DOWNLOAD_FOLDER [SCREENSHOT_FOLDER]
// alice sees every channel, bob channel 1 only. Every wait is on a
// condition with a generous limit; each step prints "ok <step>". Exit 0 when
// all held, 1 (with the reason) when one did not.
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [url, alicePassword, bobPassword, downloads, shots] = process.argv.slice(2);
const Long = 180000;

function pad(n) { return String(n).padStart(2, '0'); }
function clock(ms) { const d = new Date(ms); return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`; }

async function logIn(page, user, password) {
  await page.goto(url, {waitUntil: 'load'});
  await page.waitForSelector('#login:not([hidden])', {timeout: Long});
  await page.type('#login-user', user);
  await page.type('#login-password', password);
  await page.click('#login-button');
  await page.waitForSelector('#main:not([hidden])', {timeout: Long});
}

async function logOut(page) {
  await page.click('#logout');
  await page.waitForSelector('#login:not([hidden])', {timeout: Long});
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--lang=zh-CN'],
    defaultViewport: {width: 1280, height: 860},
    protocolTimeout: Long,
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(Long);
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));

    // ---- alice: 16 live pictures that change ----
    await logIn(page, 'alice', alicePassword);
    console.log('ok log-in');
    await page.click('.layout[data-layout="16"]');
    await page.waitForFunction(() => {
      const tiles = [...document.querySelectorAll('.tile[data-channel]')];
      return tiles.length === 16 && tiles.every((tile) => Number(tile.dataset.frames) >= 2);
    }, {timeout: Long, polling: 500});
    const first = await page.$$eval('.tile[data-channel]', (tiles) => tiles.map((tile) => tile.dataset.hash));
    await page.waitForFunction((before) => {
      const tiles = [...document.querySelectorAll('.tile[data-channel]')];
      return tiles.every((tile, i) => tile.dataset.hash !== before[i]);
    }, {timeout: Long, polling: 500}, first);
    console.log('ok 16 live tiles change');
    if (shots) await page.screenshot({path: path.join(shots, 'web-live.png')});

    // ---- a day, the timeline, playback ----
    await page.click('#tab-playback');
    const now = new Date();
    const today = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
    await page.waitForSelector(`.calendar-days button.has[data-day="${today}"]`, {timeout: Long});
    await page.click(`.calendar-days button[data-day="${today}"]`);
    await page.waitForFunction(() => {
      const line = document.querySelector('.timeline[data-channel="1"]');
      return line && Number(line.dataset.spans) >= 1;
    }, {timeout: Long, polling: 500});
    console.log('ok timeline of the day');
    // Click the middle of channel 1's first stretch.
    const box = await page.$eval('.timeline[data-channel="1"] .span', (span) => {
      const r = span.getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2};
    });
    const line = await page.$eval('.timeline[data-channel="1"]', (element) => {
      const r = element.getBoundingClientRect();
      return {left: r.left, width: r.width, start: Number(element.dataset.dayStart), end: Number(element.dataset.dayEnd)};
    });
    const clicked = line.start + (box.x - line.left) / line.width * (line.end - line.start);
    await page.mouse.click(box.x, box.y);
    await page.waitForFunction(() => Number(document.getElementById('play-picture').dataset.frames) >= 3,
                               {timeout: Long, polling: 500});
    const shown = await page.$eval('#play-picture', (img) => Number(img.dataset.time));
    // One pixel of the timeline is more than a minute of the day, and a click
    // up to 3 pixels off a stretch plays that stretch.
    const pixelMs = (line.end - line.start) / line.width;
    if (Math.abs(shown - clicked) > 4 * pixelMs + 60000)
      throw new Error(`playback shows ${new Date(shown)} for a click at ${new Date(clicked)}`);
    console.log('ok playback from the clicked time');
    if (shots) await page.screenshot({path: path.join(shots, 'web-timeline.png')});

    // ---- download a range ----
    const spanTimes = await page.evaluate(async (day) => {
      const answer = await (await fetch(`/api/recordings?channel=1&day=${day}`)).json();
      return answer.spans[0];
    }, today);
    const from = spanTimes.start_ms + 2000;
    await page.$eval('#download-from', (input, value) => { input.value = value; }, clock(from));
    await page.$eval('#download-to', (input, value) => { input.value = value; }, clock(from + 4000));
    const client = await page.createCDPSession();
    await client.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
    await page.click('#download-button');
    const deadline = Date.now() + Long;
    let file = null;
    while (!file && Date.now() < deadline) {
      const done = fs.readdirSync(downloads).filter((name) => name.endsWith('.MPG'));
      if (done.length) file = path.join(downloads, done[0]);
      else await new Promise((resolve) => setTimeout(resolve, 500));
    }
    if (!file) throw new Error('no download arrived');
    console.log(`ok download ${file}`);
    await page.click('#tab-live');
    await logOut(page);

    // ---- bob: channel 1 only ----
    await logIn(page, 'bob', bobPassword);
    await page.waitForFunction(() => {
      const tiles = [...document.querySelectorAll('.tile[data-channel]')];
      return tiles.length === 1 && tiles[0].dataset.channel === '1' && Number(tiles[0].dataset.frames) >= 1;
    }, {timeout: Long, polling: 500});
    const statuses = await page.evaluate(async () => {
      const ask = async (p) => (await fetch(p)).status;
      return [await ask('/api/channels/1/snapshot.jpg'), await ask('/api/channels/2/snapshot.jpg')];
    });
    if (statuses[0] !== 200 || statuses[1] !== 404) throw new Error(`bob's snapshots answered ${statuses}`);
    await page.click('#tab-playback');
    await page.waitForSelector('.timeline[data-channel="1"]', {timeout: Long});
    const rows = await page.$$eval('.timeline', (lines) => lines.map((l) => l.dataset.channel));
    const options = await page.$$eval('#download-channel option', (list) => list.map((o) => o.value));
    if (rows.join() !== '1' || options.join() !== '1') throw new Error(`bob sees timelines ${rows}, downloads ${options}`);
    console.log('ok limited user sees channel 1 only');
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(0), (error) => { console.log(`failed: ${error.stack || error}`); process.exit(1); });
