'use strict';
// The about view of one theme ("open-about"): preview, description, contact
// and folder. The program remembers this theme, so the links ask for
// "about-link" and the buttons act through "menu" with the shown index.
(function () {
  const { h, icon, str } = window.Dom;

  // `item` is the tile of the theme, or a stand-in made from the notice.
  function previewElement(address, item) {
    if (address && Dom.isVideoAddress(address)) {
      const v = h('video', { className: 'about-media', attrs: { muted: true, loop: true, autoplay: true, playsinline: true } });
      v.muted = true;
      v.src = address;
      return v;
    }
    if (address) {
      const img = h('img', { className: 'about-media', attrs: { alt: '' } });
      img.addEventListener('error', function () {
        if (img.parentNode) img.replaceWith(Gallery.placeholder(item));
      }, { once: true });
      img.src = address;
      return img;
    }
    return Gallery.placeholder(item);
  }

  function show(n) {
    if (!Number.isInteger(n.themeIdx)) return;
    const idx = n.themeIdx;
    const item = Gallery.item(idx);
    const title = str(n.title).trim() || '未命名主题';
    const fallback = item || { title: title, author: '', cat: '', thumb: '', video: '', hasProps: false, idx: idx };
    // Without a preview of its own, the tile's picture stands in.
    const address = str(n.preview) || (item ? item.thumb : '');

    const contact = str(n.contact).trim();
    const dir = str(n.dir);
    const rows = h('dl', { className: 'about-facts' });
    rows.appendChild(h('dt', { text: '作者' }));
    rows.appendChild(h('dd', { text: str(n.author).trim() || '未知作者' }));
    if (contact) {
      rows.appendChild(h('dt', { text: '联系方式' }));
      if (Dom.isWebOrMail(contact)) {
        rows.appendChild(h('dd', {}, h('a', {
          className: 'link', text: contact, attrs: { href: '#', 'data-link': 'contact', title: '在默认程序中打开' },
          on: { click: function (e) { e.preventDefault(); Bridge.send('about-link', { which: 'contact' }); } },
        })));
      } else {
        // Only web and mail addresses are opened; anything else is shown as text.
        rows.appendChild(h('dd', { className: 'about-plain', text: contact }));
      }
    }
    if (dir) {
      rows.appendChild(h('dt', { text: '主题位置' }));
      rows.appendChild(h('dd', {}, h('a', {
        className: 'link link-path', text: dir, attrs: { href: '#', 'data-link': 'dir', title: '打开主题文件夹' },
        on: { click: function (e) { e.preventDefault(); Bridge.send('about-link', { which: 'dir' }); } },
      })));
    }

    const desc = str(n.desc).trim();
    const body = h('div', { className: 'modal-body about-body' },
      h('div', { className: 'about-preview' }, previewElement(address, fallback)),
      h('div', { className: 'about-text' },
        h('p', { className: 'about-desc' + (desc ? '' : ' muted'), text: desc || '这个主题没有介绍。' }),
        rows));

    const foot = h('div', { className: 'modal-foot' });
    if (item && item.hasProps) {
      foot.appendChild(h('button', {
        className: 'btn btn-ghost', attrs: { type: 'button', 'data-role': 'about-customize' },
        on: { click: function () { Bridge.send('menu', { idx: idx, cmd: 'customize' }); } },
      }, icon('sliders'), '自定义'));
    }
    foot.appendChild(h('button', {
      className: 'btn btn-primary', attrs: { type: 'button', 'data-role': 'about-apply' },
      on: { click: function () {
        Bridge.send('menu', { idx: idx, cmd: 'apply' });
        Modal.close();
        Modal.toast('正在应用「' + title + '」…');
      } },
    }, icon('play'), '应用'));

    Modal.open(h('div', { className: 'modal-content' }, body, foot),
      { title: title, subtitle: '关于主题', name: 'about', className: 'modal-about' });
  }

  function init() {
    Bridge.on('open-about', show);
  }

  window.About = { init: init };
})();
