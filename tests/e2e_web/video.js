'use strict';
// Drives Debian's chromium to the live grid of a recorder whose channel 1 is
// an H.264 camera:
//   node video.js URL ALICE_PASSWORD [late]
// When the browser can play H.264 through Media Source the tile must be a
// <video> whose playhead moves; otherwise it must show pictures. Prints
// "ok <step>"; exit 0 when all held, 1 (with the reason) when one did not.
// With "late" the camera is not running yet when the page opens: the script
// says "grid open" once the tile is there, and the caller starts the camera;
// the tile must then turn into video by itself. Then it says "stop the
// camera": the tile must show that the signal is lost ("ok no signal"), and
// once the caller has started the camera again, play again.
const puppeteer = require('puppeteer-core');

const [url, alicePassword, late] = process.argv.slice(2);
// A late camera is found by the recorder's next try, up to 30 s after it
// starts.
const Long = late === 'late' ? 120000 : 60000;

// Waits until the tile is a <video> whose playhead has moved by 2 s.
async function playing(page, tile) {
  await page.waitForFunction((selector) => {
    const one = document.querySelector(selector);
    const video = one && one.querySelector('video');
    return video && one.dataset.kind === 'video' && video.currentTime > 0;
  }, {polling: 250}, tile);
  const first = await page.$eval(`${tile} video`, (video) => video.currentTime);
  await page.waitForFunction((selector, before) => {
    const video = document.querySelector(`${selector} video`);
    return video && video.currentTime >= before + 2;
  }, {polling: 250}, tile, first);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required'],
    protocolTimeout: Long,
  });
  try {
    const page = await browser.newPage();
    page.setDefaultTimeout(Long);
    page.on('console', (message) => console.log(`page says: ${message.text()}`));
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    await page.goto(url, {waitUntil: 'load'});
    await page.waitForSelector('#login:not([hidden])');
    await page.type('#login-user', 'alice');
    await page.type('#login-password', alicePassword);
    await page.click('#login-button');
    await page.waitForSelector('#main:not([hidden])');
    const canPlay = await page.evaluate(
      () => !!window.MediaSource && MediaSource.isTypeSupported('video/mp4; codecs="avc1.42E01E"'));
    console.log(`browser plays H.264: ${canPlay}`);
    const tile = '.tile[data-channel="1"]';
    if (late === 'late') {
      await page.waitForSelector(tile);
      const kind = await page.$eval(tile, (one) => one.dataset.kind);
      console.log(`grid open, the tile shows ${kind}`);
    }
    if (!canPlay) {
      await page.waitForFunction((selector) => {
        const one = document.querySelector(selector);
        return one && one.dataset.kind === 'picture' && Number(one.dataset.frames) >= 2;
      }, {polling: 500}, tile);
      console.log('ok h264 tile shows pictures');
      return;
    }
    await playing(page, tile);
    const state = await page.$eval(`${tile} video`, (video) => ({
      width: video.videoWidth, height: video.videoHeight, lag: video.buffered.length ?
        video.buffered.end(video.buffered.length - 1) - video.currentTime : -1,
    }));
    console.log(`video ${state.width}x${state.height}, ${state.lag.toFixed(2)} s behind the buffered end`);
    if (state.width !== 320 || state.height !== 240) throw new Error(`video size ${state.width}x${state.height}`);
    console.log('ok h264 tile is a playing video');
    if (late !== 'late') return;
    console.log('stop the camera');
    await page.waitForSelector(`${tile} .nosignal:not([hidden])`);
    console.log('ok no signal while the camera is gone');
    await page.waitForSelector(`${tile} .nosignal[hidden]`);
    await playing(page, tile);
    console.log('ok video again');
  } catch (error) {
    // What the tile was doing, for the reason.
    const pages = await browser.pages();
    const state = await pages[pages.length - 1].evaluate(() => {
      const one = document.querySelector('.tile[data-channel="1"]');
      const video = one && one.querySelector('video');
      return JSON.stringify({kind: one && one.dataset.kind, frames: one && one.dataset.frames,
        video: video && {ready: video.readyState, time: video.currentTime, paused: video.paused,
          error: video.error && video.error.message,
          buffered: [...Array(video.buffered.length).keys()].map((i) => [video.buffered.start(i), video.buffered.end(i)])}});
    }).catch((e) => e.message);
    console.log(`tile: ${state}`);
    throw error;
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(0), (error) => { console.log(`failed: ${error.message}`); process.exit(1); });
