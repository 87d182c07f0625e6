'use strict';
// The browser's half of bench/web/live_latency.sh: Debian's chromium, headless,
// logs in to the recorder's page, opens channel 1 large and notes, for every
// picture it paints, the frame number the camera drew into it and when it was
// painted (wall clock: performance.timeOrigin + performance.now(), in ms).
//   node live_latency.js URL USER PASSWORD SECONDS
// puppeteer-core comes from tests/e2e_web (NODE_PATH=tests/e2e_web/node_modules).
// Prints one line per painted frame, "shown <kind> <frame> <wall ms> <lag s>",
// kind "video" (Media Source: painted time from requestVideoFrameCallback's
// expectedDisplayTime, lag = buffered end - playhead) or "picture" (JPEG
// pictures: the animation frame in which a new picture was first drawn,
// lag -1). Exit 0 when frames were seen, 1 otherwise.
const puppeteer = require('puppeteer-core');

const [url, user, password, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText || 20);
const Long = 60000;

// Runs in the page: reads the camera's 8 x 4 block code (top 16 blocks the
// frame number, most significant first, bottom 16 its complement) from
// whatever the tile paints, and keeps what it read in window.benchShown.
function watchTile() {
  const columns = 8, rows = 4;
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 32;
  const context = canvas.getContext('2d', {willReadFrequently: true});
  window.benchShown = [];
  window.benchRecording = false;
  let last = -1;
  const read = (source) => {
    context.drawImage(source, 0, 0, canvas.width, canvas.height);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const bits = [];
    const bw = canvas.width / columns, bh = canvas.height / rows;
    for (let r = 0; r < rows; ++r) {
      for (let c = 0; c < columns; ++c) {
        // The middle half of the block, averaged: edges blur in the codecs
        // and the scaling.
        let sum = 0, count = 0;
        for (let y = Math.round(r * bh + bh / 4); y < Math.round(r * bh + 3 * bh / 4); ++y) {
          for (let x = Math.round(c * bw + bw / 4); x < Math.round(c * bw + 3 * bw / 4); ++x) {
            const i = 4 * (y * canvas.width + x);
            sum += pixels[i] + pixels[i + 1] + pixels[i + 2];
            ++count;
          }
        }
        bits.push(sum / count / 3 > 128 ? 1 : 0);
      }
    }
    let number = 0;
    for (let k = 0; k < 16; ++k) {
      if (bits[k] === bits[k + 16]) return -1;
      number = number * 2 + bits[k];
    }
    return number;
  };
  const note = (kind, number, time, lag) => {
    if (number < 0 || number === last) return;
    last = number;
    if (window.benchRecording) window.benchShown.push([kind, number, performance.timeOrigin + time, lag]);
  };
  const tile = () => document.querySelector('.tile[data-channel="1"]');
  let watchedVideo = null;
  const onVideoFrame = (video) => (now, metadata) => {
    if (video !== watchedVideo) return;
    const ranges = video.buffered;
    const lag = ranges.length ? ranges.end(ranges.length - 1) - video.currentTime : -1;
    note('video', read(video), metadata.expectedDisplayTime, lag);
    video.requestVideoFrameCallback(onVideoFrame(video));
  };
  let shownImage = '';
  const poll = (time) => {
    const one = tile();
    const video = one && one.querySelector('video');
    if (video && video !== watchedVideo && video.requestVideoFrameCallback) {
      watchedVideo = video;
      video.requestVideoFrameCallback(onVideoFrame(video));
    }
    const image = one && one.querySelector('img');
    if (!video && image && image.src && image.src !== shownImage && image.complete && image.naturalWidth) {
      shownImage = image.src;
      note('picture', read(image), time, -1);
    }
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required'],
    defaultViewport: {width: 1280, height: 860},
    protocolTimeout: Long,
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(Long);
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    await page.goto(url, {waitUntil: 'load'});
    await page.waitForSelector('#login:not([hidden])');
    await page.type('#login-user', user);
    await page.type('#login-password', password);
    await page.click('#login-button');
    await page.waitForSelector('#main:not([hidden])');
    // Channel 1 large, as a double click on its tile makes it.
    await page.waitForSelector('.tile[data-channel="1"]');
    await page.$eval('.tile[data-channel="1"]', (one) => one.dispatchEvent(new MouseEvent('dblclick', {bubbles: true})));
    await page.waitForFunction(() => document.querySelectorAll('.tile[data-channel]').length === 1);
    await page.evaluate(watchTile);
    // Numbered frames are painted, then a few seconds to settle.
    await page.waitForFunction(() => {
      const one = document.querySelector('.tile[data-channel="1"]');
      return one && Number(one.dataset.frames) >= 2;
    }, {polling: 200});
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await page.evaluate(() => { window.benchRecording = true; });
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const shown = await page.evaluate(() => { window.benchRecording = false; return window.benchShown; });
    const kind = await page.$eval('.tile[data-channel="1"]', (one) => one.dataset.kind);
    console.log(`tile kind ${kind}`);
    for (const [what, number, time, lag] of shown) console.log(`shown ${what} ${number} ${time.toFixed(3)} ${lag.toFixed(3)}`);
    if (!shown.length) throw new Error('no numbered frame was painted');
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(0), (error) => { console.log(`failed: ${error.stack || error}`); process.exit(1); });
