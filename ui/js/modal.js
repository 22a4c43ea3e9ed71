'use strict';
// One modal at a time over the page, plus passing toasts.
//
// Modal.open(build) shows the element that build() returns. Escape, the close
// button and a click on the backdrop call the modal's onDismiss (the
// properties editor turns that into a cancel); a modal opened while another
// is up replaces it without dismissing it.
(function () {
  const { h, icon } = window.Dom;
  let current = null; // { onDismiss, lastFocus }

  function overlay() { return document.getElementById('overlay'); }
  function box() { return document.getElementById('modal'); }

  function open(content, options) {
    const opts = options || {};
    const ov = overlay();
    const m = box();
    const lastFocus = current ? current.lastFocus : document.activeElement;
    Dom.clear(m);
    m.className = 'modal' + (opts.className ? ' ' + opts.className : '');
    m.dataset.modal = opts.name || '';
    if (opts.title !== undefined) {
      const titleId = 'modal-title';
      m.setAttribute('aria-labelledby', titleId);
      m.appendChild(h('div', { className: 'modal-head' },
        h('div', { className: 'modal-titles' },
          h('h2', { className: 'modal-title', text: opts.title, attrs: { id: titleId } }),
          opts.subtitle ? h('p', { className: 'modal-sub', text: opts.subtitle }) : null),
        h('button', { className: 'icon-btn modal-close', attrs: { type: 'button', 'aria-label': '关闭', title: '关闭' },
          on: { click: dismiss } }, icon('close'))));
    } else {
      m.removeAttribute('aria-labelledby');
    }
    m.appendChild(content);
    current = { onDismiss: opts.onDismiss || null, lastFocus: lastFocus };
    ov.hidden = false;
    requestAnimationFrame(function () { ov.classList.add('shown'); });
    const focusTarget = m.querySelector('[autofocus]') || m.querySelector('.modal-body button, .modal-body input, .modal-body select, .modal-foot .btn-primary');
    if (focusTarget) focusTarget.focus({ preventScroll: true });
    return m;
  }

  // Closes without calling onDismiss (the modal's own buttons decided).
  function close() {
    if (!current) return;
    const last = current.lastFocus;
    current = null;
    const ov = overlay();
    ov.classList.remove('shown');
    ov.hidden = true;
    Dom.clear(box());
    if (last && typeof last.focus === 'function' && document.contains(last)) last.focus({ preventScroll: true });
  }

  function dismiss() {
    if (!current) return;
    const fn = current.onDismiss;
    close();
    if (fn) fn();
  }

  function isOpen(name) {
    return !!current && (name === undefined || box().dataset.modal === name);
  }

  // A yes/no question; resolves true only for the confirming button.
  function confirm(opts) {
    return new Promise(function (resolve) {
      let settled = false;
      function settle(v) { if (!settled) { settled = true; resolve(v); } }
      const body = h('div', { className: 'modal-body confirm-body' },
        h('p', { className: 'confirm-text', text: opts.message }));
      if (opts.detail) body.appendChild(h('p', { className: 'confirm-detail', text: opts.detail }));
      const okBtn = h('button', { className: 'btn ' + (opts.danger ? 'btn-danger' : 'btn-primary'),
        text: opts.okText || '确定', attrs: { type: 'button', 'data-role': 'confirm-ok' },
        on: { click: function () { close(); settle(true); } } });
      const foot = h('div', { className: 'modal-foot' },
        h('button', { className: 'btn btn-ghost', text: opts.cancelText || '取消', attrs: { type: 'button', 'data-role': 'confirm-cancel' },
          on: { click: function () { close(); settle(false); } } }),
        okBtn);
      open(h('div', { className: 'modal-content' }, body, foot),
        { title: opts.title, name: 'confirm', className: 'modal-small', onDismiss: function () { settle(false); } });
      okBtn.focus();
    });
  }

  function toast(text, kind) {
    const host = document.getElementById('toasts');
    const t = h('div', { className: 'toast' + (kind ? ' toast-' + kind : ''), text: text, attrs: { role: 'status' } });
    host.appendChild(t);
    while (host.children.length > 4) host.removeChild(host.firstChild);
    requestAnimationFrame(function () { t.classList.add('shown'); });
    setTimeout(function() {
        t.classList.remove('shown');
        setTimeout(function() { t.remove(); }, 300);
    }, kind === 'error' || kind === 'hint' ? 8000 : 3200);
  }

  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && current) {
      e.preventDefault();
      dismiss();
    }
  });

  document.addEventListener('mousedown', function (e) {
    if (current && e.target === overlay()) dismiss();
  });

  window.Modal = { open: open, close: close, dismiss: dismiss, isOpen: isOpen, confirm: confirm, toast: toast };
})();
