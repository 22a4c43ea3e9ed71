// Caps a page's frame rate at FRAME_CAP frames per second (0: the engine's
// own pace). The engine offers no such setting, so this script, run at the
// start of every document, does it in the page:
// - requestAnimationFrame callbacks wait for the next capped frame: they are
//   kept here and run together, with the engine frame's time stamp, once the
//   cap's interval is over; between capped frames the engine is asked for no
//   frame at all (a timer waits), so a WebGL or canvas page renders only at
//   the cap and costs accordingly;
// - CSS animations and transitions and Web Animations are held paused and
//   stepped forward at the cap, so the engine paints them only that often;
//   one that reaches its end is finished, which fires its end events.
// window.__kvsFrameCap(n) changes the cap of a running page.
//
// __KVS_FRAME_CAP__ is replaced by the number when the script is installed.
// (Leading comment lines like these are not embedded into the program.)
(function(){
  var w = window;
  if (w.__kvsFrameCap || typeof w.requestAnimationFrame !== 'function') return;
  var cap = __KVS_FRAME_CAP__;
  var nativeRaf = w.requestAnimationFrame.bind(w);
  var nativeCancel = w.cancelAnimationFrame.bind(w);
  var perf = w.performance;
  // Ids of callbacks kept here lie above any the engine hands out.
  var BASE = 0x40000000;
  var nextId = BASE;
  var waiting = new Map();
  var timer = 0, frame = 0;
  // Earliest time of the next capped frame; engine frames that come up to
  // SLACK ms before it count as on time, so the cadence keeps to the cap.
  var due = 0;
  var SLACK = 8;
  function interval() { return cap > 0 ? 1000 / cap : 0; }

  function arm() {
    if (timer || frame || waiting.size === 0) return;
    var wait = due - perf.now();
    if (interval() && wait > SLACK + 4) {
      timer = setTimeout(function() { timer = 0; frame = nativeRaf(run); }, wait - SLACK);
    } else {
      frame = nativeRaf(run);
    }
  }

  function run(ts) {
    frame = 0;
    var iv = interval();
    if (iv) {
      if (ts < due - SLACK) { frame = nativeRaf(run); return; }
      // After a pause (a hidden page) or a long stall the cadence starts
      // again from now instead of catching up.
      if (ts - due > iv) due = ts;
      due += iv;
    }
    var list = waiting;
    waiting = new Map();
    list.forEach(function(cb) {
      try { cb(ts); } catch (e) { setTimeout(function() { throw e; }); }
    });
    arm();
  }

  w.requestAnimationFrame = function requestAnimationFrame(cb) {
    if (!(cap > 0) || typeof cb !== 'function') return nativeRaf(cb);
    var id = ++nextId;
    waiting.set(id, cb);
    arm();
    return id;
  };
  w.cancelAnimationFrame = function cancelAnimationFrame(id) {
    if (id > BASE) waiting.delete(id); else nativeCancel(id);
  };

  // ---- Animations: held and stepped at the cap ----
  var proto = w.Animation && w.Animation.prototype;
  var nativePause = proto && proto.pause;
  var held = new Set();
  var stepTimer = 0, lastStep = 0;
  if (proto && nativePause) {
    // A pause by the page itself ends the stepping of that animation.
    proto.pause = function pause() { held.delete(this); return nativePause.apply(this, arguments); };
  }
  function step() {
    stepTimer = 0;
    if (!(cap > 0) || !document.getAnimations || !nativePause) return;
    var now = perf.now();
    var elapsed = lastStep ? now - lastStep : 0;
    lastStep = now;
    held.forEach(function(a) {
      if (a.playState !== 'paused') { held.delete(a); return; }
      var rate = a.playbackRate;
      var t = (a.currentTime || 0) + elapsed * rate;
      var timing = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;
      var end = timing ? timing.endTime : Infinity;
      if ((rate > 0 && t >= end) || (rate < 0 && t <= 0)) {
        held.delete(a);
        try { a.finish(); } catch (e) { a.play(); }
        return;
      }
      a.currentTime = t;
    });
    var list = document.getAnimations();
    for (var i = 0; i < list.length; i++) {
      var a = list[i];
      if (a.playState === 'running' && !held.has(a)) { nativePause.call(a); held.add(a); }
    }
    stepTimer = setTimeout(step, interval());
  }
  function releaseAnimations() {
    if (stepTimer) clearTimeout(stepTimer);
    stepTimer = 0;
    lastStep = 0;
    held.forEach(function(a) { if (a.playState === 'paused') a.play(); });
    held.clear();
  }

  function setCap(n) {
    n = Number(n);
    cap = n > 0 && isFinite(n) ? n : 0;
    if (timer) { clearTimeout(timer); timer = 0; }
    due = 0;
    if (cap > 0) {
      if (!stepTimer) step();
    } else {
      releaseAnimations();
    }
    if (waiting.size && !frame) frame = nativeRaf(run);
  }
  Object.defineProperty(w, '__kvsFrameCap', { value: setCap });
  if (cap > 0) {
    var start = function() { if (!stepTimer && cap > 0) step(); };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  }
})();
