'use strict';
// The properties editor ("open-properties"): one control per property, every
// change sent at once as "prop-change" with the property's position and a
// value in its type's form (number, boolean, item position, or string), so
// the wallpaper shows it live; 保存 sends "prop-save" (the program answers
// with "prop-save-done", whose outcome is the toast), 取消 (and closing the
// editor any other way) sends "prop-cancel".
(function () {
  const { h, icon, str } = window.Dom;

  function num(v, fallback) { return typeof v === 'number' && Number.isFinite(v) ? v : fallback; }

  function decimalsOf(step) {
    const s = String(step);
    if (s.includes('e-')) return Math.min(10, parseInt(s.split('e-')[1], 10) || 0);
    const dot = s.indexOf('.');
    return dot < 0 ? 0 : Math.min(10, s.length - dot - 1);
  }

  function normaliseColour(text) {
    const t = str(text).trim();
    let m = /^#?([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(t);
    if (m) return '#' + m[1].toLowerCase();
    m = /^#?([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
    if (m) return ('#' + m[1] + m[1] + m[2] + m[2] + m[3] + m[3]).toLowerCase();
    return '#000000';
  }

  function change(idx, value) {
    Bridge.send('prop-change', { idx: idx, value: value });
  }

  // A slider with its number beside it as an input: typing a number and
  // pressing Enter (or leaving the box) moves the slider there, clamped to its
  // range and snapped to its step the way the slider itself snaps; text that
  // is no number puts the slider's value back in the box.
  function sliderControl(p, idx) {
    const min = num(p.min, 0);
    const max = num(p.max, 100) >= min ? num(p.max, 100) : min;
    const step = num(p.step, 0) > 0 ? p.step : null;
    const input = h('input', { attrs: { type: 'range', min: String(min), max: String(max), step: step ? String(step) : 'any' } });
    input.value = String(num(p.value, min));
    const digits = step ? decimalsOf(step) : 2;
    const box = h('input', {
        className: 'prop-value',
        attrs: {
            type: 'number',
            min: String(min),
            max: String(max),
            step: step ? String(step) : 'any',
            inputmode: 'decimal',
            'aria-label': str(p.text) || str(p.name)
        },
    });
    function shown(v) { return digits > 0 ? v.toFixed(digits) : String(Math.round(v)); }
    function paint() {
      const v = Number(input.value);
      if (document.activeElement !== box) box.value = shown(v);
      const span = max - min;
      input.style.setProperty('--fill', (span > 0 ? ((v - min) / span) * 100 : 0) + '%');
    }
    let lastSent = Number(input.value);
    function sendIfChanged() {
        const v = Number(input.value);
        if (v !== lastSent) {
            lastSent = v;
            change(idx, v);
        }
    }
    // Dragging fires input events faster than a page can redraw: send the
    // latest value once per frame.
    let pending = false;
    input.addEventListener('input', function () {
      paint();
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () {
        pending = false;
        sendIfChanged();
      });
    });
    input.addEventListener('change', sendIfChanged);
    function commitTyped() {
        const text = box.value.trim();
        const typed = text === '' ? NaN : Number(text);
        if (Number.isFinite(typed)) input.value = String(Math.min(max, Math.max(min, typed)));
        box.value = shown(Number(input.value));
        paint();
        sendIfChanged();
    }
    box.addEventListener('change', commitTyped);
    box.addEventListener('keydown', function(e) {
        if (e.key === 'Enter') {
            e.preventDefault();
            commitTyped();
            box.select();
        } else if (e.key === 'Escape' && box.value !== shown(Number(input.value))) {
            // Escape drops the typing first; a second Escape closes the editor.
            e.preventDefault();
            e.stopPropagation();
            box.value = shown(Number(input.value));
        }
    });
    box.addEventListener('blur', function() { box.value = shown(Number(input.value)); });
    paint();
    return h(
        'div', {className: 'prop-range'}, h('span', {className: 'prop-range-end', text: String(min)}), input,
        h('span', {className: 'prop-range-end', text: String(max)}), box);
  }

  function checkboxControl(p, idx) {
    const input = h('input', { attrs: { type: 'checkbox', role: 'switch' } });
    input.checked = p.value === true;
    input.addEventListener('change', function () { change(idx, input.checked); });
    return h('label', { className: 'switch' }, input, h('span', { className: 'switch-track', attrs: { 'aria-hidden': 'true' } }));
  }

  function dropdownControl(p, idx) {
    const select = h('select', { className: 'select' });
    const items = Array.isArray(p.items) ? p.items : [];
    items.forEach(function (text, i) { select.appendChild(h('option', { text: str(text), attrs: { value: String(i) } })); });
    const current = Number.isInteger(p.value) ? p.value : 0;
    if (current >= 0 && current < items.length) select.value = String(current);
    select.addEventListener('change', function () { change(idx, Number(select.value)); });
    return select;
  }

  function colourControl(p, idx) {
    const input = h('input', { className: 'colour', attrs: { type: 'color' } });
    input.value = normaliseColour(p.value);
    const code = h('span', { className: 'colour-code', text: str(p.value) || input.value });
    input.addEventListener('input', function () {
      code.textContent = input.value;
      change(idx, input.value);
    });
    return h('div', { className: 'prop-colour' }, input, code);
  }

  function fileControl(p, idx) {
    const items = (Array.isArray(p.items) ? p.items : []).map(str);
    const value = str(p.value);
    const select = h('select', { className: 'select' });
    if (items.length === 0 && !value) {
      select.appendChild(h('option', { text: '(文件夹中没有可选文件)', attrs: { value: '' } }));
      select.disabled = true;
    }
    if (value && !items.includes(value)) select.appendChild(h('option', { text: value, attrs: { value: value } }));
    const seen = new Set();
    for (const name of items) {
      if (seen.has(name)) continue; // a file matched by two patterns is offered once
      seen.add(name);
      select.appendChild(h('option', { text: name, attrs: { value: name } }));
    }
    select.value = value || (items[0] || '');
    select.addEventListener('change', function () { change(idx, select.value); });
    const folder = str(p.folder);
    return h('div', { className: 'prop-file' }, select,
      h('span', { className: 'prop-folder', attrs: { title: '文件所在的主题子文件夹' } }, icon('folder'), folder || '主题文件夹'));
  }

  function propertyRow(p, idx) {
    const label = str(p.text).trim() || str(p.name) || '参数 ' + (idx + 1);
    const type = str(p.type);
    const build = { slider: sliderControl, checkbox: checkboxControl, dropdown: dropdownControl,
      color: colourControl, folderDropdown: fileControl }[type];
    if (!build) {
      return h('div', { className: 'prop prop-label', dataset: { idx: idx, type: type || 'label' } },
        h('p', { text: label }));
    }
    return h('div', { className: 'prop prop-' + type, dataset: { idx: idx, type: type } },
      h('div', { className: 'prop-name', text: label, attrs: { title: str(p.name) } }),
      h('div', { className: 'prop-control' }, build(p, idx)));
  }

  // Changes reach the desktop at once only when the edited theme is the one
  // on the monitors; otherwise they show when it is next applied.
  function footHint(themeIdx) {
    const live = Number.isInteger(themeIdx) && themeIdx >= 0 && window.Gallery && Gallery.selected() === themeIdx;
    return live ? '改动会立即显示在桌面上;保存后写入主题文件。' : '保存后写入主题文件,下次应用这个主题时生效。';
  }

  function show(n) {
    const props = Array.isArray(n.props) ? n.props : [];
    const list = h('div', { className: 'props' });
    props.forEach(function (p, i) { if (p && typeof p === 'object') list.appendChild(propertyRow(p, i)); });
    if (props.length === 0) list.appendChild(h('p', { className: 'muted', text: '这个主题没有可调参数。' }));

    function cancel() { Bridge.send('prop-cancel'); }
    const body = h('div', { className: 'modal-body props-body' }, list);
    const foot = h('div', { className: 'modal-foot' },
      h('span', { className: 'foot-hint', text: footHint(n.themeIdx) }),
      h('button', { className: 'btn btn-ghost', text: '取消', attrs: { type: 'button', 'data-role': 'cancel' },
        on: { click: function () { Modal.close(); cancel(); } } }),
      h('button', { className: 'btn btn-primary', text: '保存', attrs: { type: 'button', 'data-role': 'save' },
        on: { click: function () { Bridge.send('prop-save'); Modal.close(); } } }));
    Modal.open(h('div', { className: 'modal-content' }, body, foot), {
      title: str(n.title) || '自定义参数',
      subtitle: str(n.themeDir) ? '主题文件夹:' + str(n.themeDir) : undefined,
      name: 'properties',
      className: 'modal-props',
      onDismiss: cancel,
    });
  }

  function saved(n) {
    if (n.ok === true) Modal.toast('自定义参数已保存', 'ok');
    else Modal.toast(str(n.error) || '自定义参数保存失败', 'error');
  }

  function init() {
    Bridge.on('open-properties', show);
    Bridge.on('prop-save-done', saved);
  }

  window.Properties = { init: init };
})();
