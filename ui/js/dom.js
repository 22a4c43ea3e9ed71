'use strict';
// Small DOM helpers. Text that comes from theme folders or from the program
// is only ever set through textContent or attributes, never parsed as markup.
(function () {
  const SVG_NS = 'http://www.w3.org/2000/svg';

  // h('div', {className, text, attrs, dataset, on, hidden}, ...children);
  // string children become text nodes.
  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    if (props) {
      if (props.className) el.className = props.className;
      if (props.text !== undefined && props.text !== null) el.textContent = String(props.text);
      if (props.attrs) {
        for (const name of Object.keys(props.attrs)) {
          const value = props.attrs[name];
          if (value === false || value === null || value === undefined) continue;
          el.setAttribute(name, value === true ? '' : String(value));
        }
      }
      if (props.dataset) {
        for (const name of Object.keys(props.dataset)) el.dataset[name] = String(props.dataset[name]);
      }
      if (props.on) {
        for (const name of Object.keys(props.on)) el.addEventListener(name, props.on[name]);
      }
      if (props.hidden) el.hidden = true;
    }
    append(el, children);
    return el;
  }

  function append(parent, children) {
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      if (Array.isArray(child)) append(parent, child);
      else if (child instanceof Node) parent.appendChild(child);
      else parent.appendChild(document.createTextNode(String(child)));
    }
  }

  function clear(el) {
    while (el.firstChild) el.removeChild(el.firstChild);
  }

  // Line icons on a 24-unit grid, drawn with the current text colour.
  const ICONS = {
      monitor: ['M3 5h18v11H3z', 'M8 20h8', 'M12 16v4'],
      settings: [
          'M12 15.5a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7z',
          'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z'
      ],
      stop: ['M6 6h12v12H6z'],
      search: ['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M20 20l-4-4'],
      play: ['M8 5l11 7-11 7z'],
      more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
      sliders: ['M4 6h10', 'M18 6h2', 'M4 12h4', 'M12 12h8', 'M4 18h12', 'M20 18h0', 'M16 4v4', 'M10 10v4', 'M18 16v4'],
      info: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 11v6', 'M12 7.5h.01'],
      folder: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
      copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
      trash: ['M4 7h16', 'M10 11v6', 'M14 11v6', 'M6 7l1 13h10l1-13', 'M9 7V4h6v3'],
      download: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
      sparkle: [
          'M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z',
          'M19 17l.7 1.8 1.8.7-1.8.7L19 22l-.7-1.8-1.8-.7 1.8-.7z'
      ],
      external: ['M14 4h6v6', 'M20 4l-9 9', 'M19 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1h5'],
      close: ['M6 6l12 12', 'M18 6L6 18'],
      check: ['M5 12.5l4.5 4.5L19 7'],
      layers: ['M12 3l9 5-9 5-9-5z', 'M3 13l9 5 9-5'],
      image: ['M4 5h16v14H4z', 'M4 16l5-5 4 4 3-3 4 4', 'M15.5 9.5h.01'],
      power: ['M12 3v8', 'M6.3 6.8a8 8 0 1 0 11.4 0'],
  };

  function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'icon');
    svg.setAttribute('aria-hidden', 'true');
    for (const d of ICONS[name] || []) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
    }
    return svg;
  }

  // Puts the icon named by data-icon in front of each such element's text.
  function decorate(root) {
    for (const el of root.querySelectorAll('[data-icon]')) {
      if (el.querySelector(':scope > svg.icon')) continue;
      el.insertBefore(icon(el.dataset.icon), el.firstChild);
    }
  }

  // Addresses that the desktop's default handler may open from the page.
  function isWebOrMail(text) {
    return /^(https?|mailto):/i.test(String(text || ''));
  }

  // A text field of a notice, or '' when the program sent something else.
  function str(v) { return typeof v === 'string' ? v : ''; }

  function isVideoAddress(url) {
    return /\.(mp4|webm|m4v|mov)(\?|#|$)/i.test(String(url || ''));
  }

  window.Dom = { h: h, append: append, clear: clear, icon: icon, decorate: decorate,
    isWebOrMail: isWebOrMail, isVideoAddress: isVideoAddress, str: str };
})();
