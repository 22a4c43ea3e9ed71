'use strict';
// The settings view ("open-settings" -> "save-settings") and the monitor
// picker ("open-monitor" -> "save-monitor").
(function () {
  const { h, icon } = window.Dom;

  function toggle(id, label, hint, checked) {
    const input = h('input', { attrs: { type: 'checkbox', id: id, role: 'switch' } });
    input.checked = checked === true;
    return {
      input: input,
      row: h('label', { className: 'setting', attrs: { for: id } },
        h('div', { className: 'setting-text' },
          h('div', { className: 'setting-label', text: label }),
          h('div', { className: 'setting-hint', text: hint })),
        h('span', { className: 'switch' }, input, h('span', { className: 'switch-track', attrs: { 'aria-hidden': 'true' } }))),
    };
  }

  // A labelled drop-down of [value, text] options; `value` is chosen when
  // offered, else the first option.
  function choice(id, label, hint, options, value) {
    const select = h('select', { className: 'setting-select', attrs: { id: id } });
    for (const [v, text] of options) select.appendChild(h('option', { attrs: { value: String(v) }, text: text }));
    select.value = options.some(function (o) { return o[0] === value; }) ? String(value) : String(options[0][0]);
    return {
      input: select,
      row: h('div', { className: 'setting' },
        h('div', { className: 'setting-text' },
          h('label', { className: 'setting-label', text: label, attrs: { for: id } }),
          h('div', { className: 'setting-hint', text: hint })),
        select),
    };
  }

  function clampVolume(v) {
    const n = Number.isFinite(v) ? Math.round(v) : 0;
    return Math.max(0, Math.min(100, n));
  }

  function showSettings(n) {
    const v = (n && typeof n.values === 'object' && n.values) || {};
    const autostart = toggle('set-autostart', '开机自启', '登录桌面后自动启动 Vantrel桌面', v.autostart);
    const pauseMax = toggle('set-pause-max', '最大化时暂停', '有窗口最大化或全屏时暂停动态壁纸,节省资源', v.pauseMax);
    const pauseFocus = toggle('set-pause-focus', '焦点时暂停', '其他程序在前台工作时暂停动态壁纸', v.pauseFocus);
    const interactive = toggle('set-interactive', '鼠标交互', '把鼠标移动和点击传给壁纸页面', v.interactive);
    const maxFps = choice('set-max-fps', '帧率上限', '限制壁纸页面的动画帧率,帧率越低越省电',
      [[0, '不限制'], [60, '60 帧/秒'], [30, '30 帧/秒'], [15, '15 帧/秒']], v.maxFps);
    const onBattery = choice('set-on-battery', '使用电池时', '笔记本电脑未接通电源时的壁纸',
      [[1, '暂停壁纸'], [2, '降至 15 帧/秒'], [0, '照常运行']], v.onBattery);
    const pauseLocked = toggle('set-pause-locked', '锁屏时暂停', '会话锁定或屏幕保护程序运行时暂停动态壁纸', v.pauseLocked);

    const volume = h('input', { attrs: { type: 'range', id: 'set-volume', min: '0', max: '100', step: '1' } });
    volume.value = String(clampVolume(v.volume));
    const volumeOut = h('output', { className: 'volume-value', attrs: { for: 'set-volume' }, text: volume.value + '%' });
    function paintVolume() {
      volumeOut.textContent = volume.value + '%';
      volume.style.setProperty('--fill', volume.value + '%');
    }
    volume.addEventListener('input', paintVolume);
    paintVolume();

    const volumeRow = h('div', { className: 'setting setting-volume' },
      h('div', { className: 'setting-text' },
        h('label', { className: 'setting-label', text: '音量', attrs: { for: 'set-volume' } }),
        h('div', { className: 'setting-hint', text: '壁纸页面中声音和视频的音量' })),
      h('div', { className: 'volume' }, volume, volumeOut));

    function save() {
      Bridge.send('save-settings', {
        autostart: autostart.input.checked,
        pauseMax: pauseMax.input.checked,
        pauseFocus: pauseFocus.input.checked,
        interactive: interactive.input.checked,
        volume: clampVolume(Number(volume.value)),
        maxFps: Number(maxFps.input.value),
        onBattery: Number(onBattery.input.value),
        pauseLocked: pauseLocked.input.checked,
      });
      Modal.close();
      Modal.toast('设置已保存', 'ok');
    }

    const body = h('div', { className: 'modal-body settings-body' },
      h('div', { className: 'settings-group' }, h('div', { className: 'group-title', text: '启动' }), autostart.row),
      h('div', { className: 'settings-group' }, h('div', { className: 'group-title', text: '性能' }), pauseMax.row, pauseFocus.row),
      h('div', { className: 'settings-group' }, h('div', { className: 'group-title', text: '节能' }), maxFps.row, onBattery.row, pauseLocked.row),
      h('div', { className: 'settings-group' }, h('div', { className: 'group-title', text: '交互与声音' }), interactive.row, volumeRow));
    const foot = h('div', { className: 'modal-foot' },
      h('button', { className: 'btn btn-ghost', text: '取消', attrs: { type: 'button', 'data-role': 'cancel' }, on: { click: Modal.close } }),
      h('button', { className: 'btn btn-primary', text: '保存', attrs: { type: 'button', 'data-role': 'save' }, on: { click: save } }));
    Modal.open(h('div', { className: 'modal-content' }, body, foot), { title: '设置', name: 'settings', className: 'modal-settings' });
  }

  // A screen drawn with the monitor's own proportions.
  function screenShape(w, h_) {
    const el = h('div', { className: 'mon-screen' });
    const ratio = w > 0 && h_ > 0 ? w / h_ : 16 / 9;
    const boxW = 72, boxH = 48;
    let sw = boxW, sh = boxW / ratio;
    if (sh > boxH) { sh = boxH; sw = boxH * ratio; }
    el.style.width = Math.round(sw) + 'px';
    el.style.height = Math.round(sh) + 'px';
    return el;
  }

  function showMonitors(n) {
    const monitors = Array.isArray(n.monitors) ? n.monitors : [];
    let chosen = n.all === true ? -1 : (Number.isInteger(n.selected) ? n.selected : -1);
    const list = h('div', { className: 'monitors', attrs: { role: 'radiogroup', 'aria-label': '显示器' } });
    const cards = [];

    function select(index) {
      chosen = index;
      for (const c of cards) {
        const on = Number(c.dataset.index) === index;
        c.classList.toggle('active', on);
        c.setAttribute('aria-checked', on ? 'true' : 'false');
      }
    }

    function card(index, title, detail, shape, badge) {
      const c = h('button', {
        className: 'mon-card', attrs: { type: 'button', role: 'radio', 'aria-checked': 'false' }, dataset: { index: index },
        on: { click: function () { select(index); }, dblclick: function () { select(index); save(); } },
      },
      h('div', { className: 'mon-visual' }, shape),
      h('div', { className: 'mon-name', text: title }),
      h('div', { className: 'mon-detail', text: detail }),
      badge ? h('span', { className: 'badge badge-primary', text: badge }) : null,
      h('span', { className: 'mon-check' }, icon('check')));
      cards.push(c);
      list.appendChild(c);
    }

    const all = h('div', { className: 'mon-all' });
    for (const m of monitors.slice(0, 4)) all.appendChild(screenShape(m && m.w, m && m.h));
    if (monitors.length === 0) all.appendChild(screenShape(16, 9));
    card(-1, '全部显示器', monitors.length > 0 ? '共 ' + monitors.length + ' 台,每台显示一份壁纸' : '每台显示器显示一份壁纸', all, null);
    monitors.forEach(function (m, i) {
      const w = m && Number.isInteger(m.w) ? m.w : 0;
      const hh = m && Number.isInteger(m.h) ? m.h : 0;
      const name = (m && typeof m.name === 'string' && m.name.trim()) || '显示器';
      const shape = screenShape(w, hh);
      shape.appendChild(h('span', { className: 'mon-number', text: i + 1 }));
      card(i, name, '显示器 ' + (i + 1) + ' · ' + w + ' × ' + hh, shape, m && m.primary === true ? '主显示器' : null);
    });
    select(chosen);

    function save() {
      Bridge.send('save-monitor', { index: chosen });
      Modal.close();
      Modal.toast(chosen < 0 ? '目标:全部显示器' : '目标:显示器 ' + (chosen + 1), 'ok');
    }

    const body = h('div', { className: 'modal-body' }, list);
    const foot = h('div', { className: 'modal-foot' },
      h('button', { className: 'btn btn-ghost', text: '取消', attrs: { type: 'button', 'data-role': 'cancel' }, on: { click: Modal.close } }),
      h('button', { className: 'btn btn-primary', text: '确定', attrs: { type: 'button', 'data-role': 'save' }, on: { click: save } }));
    Modal.open(h('div', { className: 'modal-content' }, body, foot),
      { title: '选择显示器', subtitle: '壁纸将显示在所选的显示器上;正在显示的壁纸会立即切换。', name: 'monitor', className: 'modal-monitor' });
  }

  function init() {
    document.getElementById('btn-settings').addEventListener('click', function () { Bridge.send('settings'); });
    document.getElementById('btn-monitor').addEventListener('click', function () { Bridge.send('monitor'); });
    Bridge.on('open-settings', showSettings);
    Bridge.on('open-monitor', showMonitors);
  }

  window.Settings = { init: init };
})();
