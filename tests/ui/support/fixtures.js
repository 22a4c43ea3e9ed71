'use strict';
// The theme library the browser tests play to the page: a folder of themes
// with preview videos on disk and generated landscape pictures, plus the
// themes notice items that the program would send for them.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const THEMES = [
  { folder: 'abqqpcp4.hv3', title: '极光之夜', author: '北境工作室', cat: '风景', thumb: true, video: true, hasProps: true },
  { folder: '0wj1biqk.f41', title: '赛博霓虹城', author: 'Neon Lab', cat: '科技', thumb: true, video: true },
  { folder: 'iqdvd4pt.jyo', title: '流体抽象', author: '墨色', cat: '抽象', thumb: true },
  { folder: 'mylulkt4.dn1', title: '雨夜窗台', author: '小林', cat: '居家', thumb: true, hasProps: true },
  { folder: 'spfaevge.qza', title: '律动频谱', author: 'AudioWave', cat: '音乐', thumb: true, video: true, hasProps: true },
  { folder: 'baimao0001.cat', title: '白猫午睡', author: '猫咪日记', cat: '宠物', thumb: true },
  { folder: '4yvhquwl.pcv', title: '星际航行', author: 'Orbit', cat: '科技', thumb: true, hasProps: true },
  { folder: 'lgz4xpht.sjn', title: '山间晨雾', author: '远山', cat: '风景', thumb: true },
  { folder: 'my-page', title: '我的网页壁纸', author: '', cat: '全部' },
  { folder: 'ptpcxvcd.hlz', title: '数字雨', author: 'Matrix Fan', cat: '科技', thumb: true },
  { folder: 'nps35xrp.5eh', title: '深海水母', author: '蓝调', cat: '抽象', thumb: true, video: true },
  { folder: 'dog001.dog', title: '柴犬散步', author: '汪星人', cat: '宠物', thumb: true },
  { folder: 'harbor-dusk', title: '海湾黄昏', author: 'Korvessalo', cat: '全部', video: true },
];

function hash(text) {
  let n = 2166136261;
  for (const ch of text) n = Math.imul(n ^ ch.codePointAt(0), 16777619) >>> 0;
  return n;
}

// A small landscape picture (sky, sun, three ridges) whose colours follow
// the folder name.
function picture(folder) {
  const n = hash(folder);
  const hue = n % 360;
  const hue2 = (hue + 40 + (n >>> 9) % 60) % 360;
  const sunX = 70 + (n >>> 3) % 180;
  const sunY = 58 + (n >>> 11) % 36;
  const ridge = (base, amp, seed) => {
    let d = `M0 ${base}`;
    for (let x = 0; x <= 320; x += 40) d += ` L${x} ${base - ((hash(folder + seed + x) % amp))}`;
    return d + ' L320 180 L0 180 Z';
  };
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 180" width="640" height="360">
<defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="hsl(${hue},55%,14%)"/><stop offset="0.7" stop-color="hsl(${hue2},60%,42%)"/>
<stop offset="1" stop-color="hsl(${(hue2 + 20) % 360},70%,62%)"/></linearGradient>
<radialGradient id="g"><stop offset="0" stop-color="hsl(${(hue2 + 30) % 360},90%,85%)"/>
<stop offset="1" stop-color="hsl(${(hue2 + 30) % 360},90%,70%)" stop-opacity="0"/></radialGradient></defs>
<rect width="320" height="180" fill="url(#s)"/>
<circle cx="${sunX}" cy="${sunY}" r="46" fill="url(#g)"/><circle cx="${sunX}" cy="${sunY}" r="14" fill="hsl(${(hue2 + 30) % 360},90%,88%)"/>
<path d="${ridge(120, 50, 'a')}" fill="hsl(${hue},35%,24%)" opacity="0.85"/>
<path d="${ridge(145, 40, 'b')}" fill="hsl(${hue},40%,15%)" opacity="0.92"/>
<path d="${ridge(168, 26, 'c')}" fill="hsl(${hue},45%,8%)"/>
</svg>`;
}

let sharedVideo = null;

// A two-second H.264 clip, made once per run with ffmpeg.
function previewVideo(dir) {
  if (sharedVideo && fs.existsSync(sharedVideo)) return sharedVideo;
  const file = path.join(dir, 'scene.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=15', '-t', '2',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', file]);
  sharedVideo = file;
  return file;
}

// Makes the library folder; returns { dir, items(base) }.
function makeLibrary() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'screen-ui-lib-'));
  const clip = previewVideo(dir);
  for (const t of THEMES) {
    const folder = path.join(dir, t.folder);
    fs.mkdirSync(folder, { recursive: true });
    if (t.video) fs.copyFileSync(clip, path.join(folder, 'scene.mp4'));
  }
  return {
    dir,
    items(base) {
      return THEMES.map((t, idx) => {
        const item = { idx, title: t.title, author: t.author, cat: t.cat };
        if (t.thumb) item.thumb = `${base}/wallpapers/${t.folder}/thumb.svg`;
        item.hasProps = !!t.hasProps;
        if (t.video) item.video = `${base}/wallpapers/${t.folder}/scene.mp4`;
        return item;
      });
    },
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

module.exports = { THEMES, picture, makeLibrary };
