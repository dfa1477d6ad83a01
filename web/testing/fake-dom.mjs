// A very small document model, enough to run the launcher controller against
// the real page markup under Node: parsing of well-formed HTML, ids, classes,
// attributes, text, simple selectors, form properties and bubbling events.

const VOID_TAGS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
const RAW_TEXT_TAGS = new Set(['script', 'style']);
const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

const decode = (s) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, name) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return String.fromCodePoint(code);
    }
    return ENTITIES[name.toLowerCase()] ?? m;
  });

export class FakeEvent {
  constructor(type, init = {}) {
    this.type = type;
    this.bubbles = init.bubbles ?? true;
    this.defaultPrevented = false;
    this.propagationStopped = false;
    this.target = null;
    this.currentTarget = null;
    Object.assign(this, init);
  }
  preventDefault() {
    this.defaultPrevented = true;
  }
  stopPropagation() {
    this.propagationStopped = true;
  }
}

class EventTargetish {
  constructor() {
    this.listeners = new Map();
  }
  addEventListener(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    const list = this.listeners.get(type);
    if (!list.includes(fn)) list.push(fn);
  }
  removeEventListener(type, fn) {
    const list = this.listeners.get(type);
    if (list) this.listeners.set(type, list.filter((f) => f !== fn));
  }
  listenerCount(type) {
    return (this.listeners.get(type) || []).length;
  }
  fire(event) {
    event.currentTarget = this;
    for (const fn of [...(this.listeners.get(event.type) || [])]) fn.call(this, event);
  }
}

class ClassList {
  constructor(el) {
    this.el = el;
  }
  get items() {
    return (this.el.getAttribute('class') || '').split(/\s+/).filter(Boolean);
  }
  write(items) {
    this.el.setAttribute('class', items.join(' '));
  }
  contains(c) {
    return this.items.includes(c);
  }
  add(...cs) {
    const items = this.items;
    for (const c of cs) if (!items.includes(c)) items.push(c);
    this.write(items);
  }
  remove(...cs) {
    this.write(this.items.filter((c) => !cs.includes(c)));
  }
  toggle(c, force) {
    const want = force === undefined ? !this.contains(c) : Boolean(force);
    if (want) this.add(c);
    else this.remove(c);
    return want;
  }
}

export class FakeText {
  constructor(text) {
    this.nodeType = 3;
    this.data = text;
    this.parentNode = null;
  }
  get textContent() {
    return this.data;
  }
}

export class FakeElement extends EventTargetish {
  constructor(tagName, ownerDocument) {
    super();
    this.nodeType = 1;
    this.tagName = tagName.toUpperCase();
    this.localName = tagName.toLowerCase();
    this.ownerDocument = ownerDocument;
    this.attributes = new Map();
    this.childNodes = [];
    this.parentNode = null;
    this.classList = new ClassList(this);
    this.style = {};
    this._value = undefined;
    this._checked = undefined;
  }

  // attributes
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
    if (name === 'style') this.style = parseStyle(String(value));
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  get id() {
    return this.getAttribute('id') || '';
  }
  get className() {
    return this.getAttribute('class') || '';
  }

  // reflected boolean attributes
  get hidden() {
    return this.hasAttribute('hidden');
  }
  set hidden(v) {
    if (v) this.setAttribute('hidden', '');
    else this.removeAttribute('hidden');
  }
  get disabled() {
    return this.hasAttribute('disabled');
  }
  set disabled(v) {
    if (v) this.setAttribute('disabled', '');
    else this.removeAttribute('disabled');
    // As in WebKit: a control that is disabled while it has the focus loses it to the body.
    if (v && this.ownerDocument && this.ownerDocument.focused === this) this.ownerDocument.focused = null;
  }

  // form state (properties, not attributes, as in a browser)
  get value() {
    return this._value !== undefined ? this._value : (this.getAttribute('value') ?? '');
  }
  set value(v) {
    this._value = String(v);
  }
  get checked() {
    return this._checked !== undefined ? this._checked : this.hasAttribute('checked');
  }
  set checked(v) {
    this._checked = Boolean(v);
  }

  // tree
  get children() {
    return this.childNodes.filter((n) => n.nodeType === 1);
  }
  appendChild(node) {
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  get textContent() {
    return this.childNodes.map((n) => n.textContent).join('');
  }
  set textContent(text) {
    for (const n of this.childNodes) n.parentNode = null;
    this.childNodes = [];
    if (text !== '') this.appendChild(new FakeText(String(text)));
  }
  contains(node) {
    for (let n = node; n; n = n.parentNode) if (n === this) return true;
    return false;
  }
  *descendants() {
    for (const child of this.children) {
      yield child;
      yield* child.descendants();
    }
  }
  querySelectorAll(selector) {
    return selectAll(this, selector);
  }
  querySelector(selector) {
    return selectAll(this, selector)[0] || null;
  }

  // events: bubble through ancestors up to the document
  dispatchEvent(event) {
    event.target = this;
    const path = [];
    for (let n = this; n; n = n.parentNode) path.push(n);
    for (const node of path) {
      node.fire(event);
      if (!event.bubbles || event.propagationStopped) break;
    }
    return !event.defaultPrevented;
  }
  /** Like a user's click: a disabled control receives nothing. */
  click() {
    if (this.disabled) return true;
    return this.dispatchEvent(new FakeEvent('click'));
  }
  /** Moves the document's focus here, with focusout and focusin as a browser sends them. */
  focus() {
    const doc = this.ownerDocument;
    if (this.disabled || doc.activeElement === this) return;
    const previous = doc.activeElement;
    doc.focused = this;
    if (previous && previous !== doc.body) previous.dispatchEvent(new FakeEvent('focusout', { relatedTarget: this }));
    this.dispatchEvent(new FakeEvent('focusin', { relatedTarget: previous }));
  }
}

export class FakeDocument extends FakeElement {
  constructor() {
    super('#document', null);
    this.nodeType = 9;
    this.ownerDocument = this;
    this.readyState = 'complete';
    this.focused = null;
  }
  /** The focused element, or the body when none is. */
  get activeElement() {
    return this.focused && this.contains(this.focused) ? this.focused : this.body;
  }
  get documentElement() {
    return this.children[0] || null;
  }
  get body() {
    return this.querySelector('body');
  }
  get head() {
    return this.querySelector('head');
  }
  getElementById(id) {
    for (const el of this.descendants()) if (el.getAttribute('id') === id) return el;
    return null;
  }
  createElement(tag) {
    return new FakeElement(tag, this);
  }
}

function parseStyle(text) {
  const style = {};
  for (const decl of text.split(';')) {
    const i = decl.indexOf(':');
    if (i < 0) continue;
    const prop = decl.slice(0, i).trim().replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    if (prop) style[prop] = decl.slice(i + 1).trim();
  }
  return style;
}

// ----- selectors: compound selectors (tag, #id, .class, [attr], [attr=v]) joined by spaces

function parseCompound(text) {
  const parts = { tag: null, id: null, classes: [], attrs: [] };
  const re = /([a-zA-Z][\w-]*)|#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:=["']?([^"'\]]*)["']?)?\]/g;
  let m;
  let consumed = 0;
  while ((m = re.exec(text))) {
    if (m.index !== consumed) throw new Error(`unsupported selector: ${text}`);
    consumed = re.lastIndex;
    if (m[1]) parts.tag = m[1].toLowerCase();
    else if (m[2]) parts.id = m[2];
    else if (m[3]) parts.classes.push(m[3]);
    else parts.attrs.push({ name: m[4], value: m[5] });
  }
  if (consumed !== text.length) throw new Error(`unsupported selector: ${text}`);
  return parts;
}

function matches(el, c) {
  if (c.tag && el.localName !== c.tag) return false;
  if (c.id && el.getAttribute('id') !== c.id) return false;
  for (const cls of c.classes) if (!el.classList.contains(cls)) return false;
  for (const a of c.attrs) {
    if (!el.hasAttribute(a.name)) return false;
    if (a.value !== undefined && el.getAttribute(a.name) !== a.value) return false;
  }
  return true;
}

// Elements matching any group of the selector, in document order (as a browser returns them).
function selectAll(root, selector) {
  const chains = selector.split(',').map((group) => group.trim().split(/\s+/).map(parseCompound));
  const out = [];
  for (const el of root.descendants()) {
    for (const chain of chains) {
      if (!matches(el, chain[chain.length - 1])) continue;
      let i = chain.length - 2;
      for (let n = el.parentNode; n && n !== root.parentNode && i >= 0; n = n.parentNode) {
        if (n.nodeType === 1 && n !== el && matches(n, chain[i])) i--;
      }
      if (i < 0) {
        out.push(el);
        break;
      }
    }
  }
  return out;
}

// ----- parser for well-formed HTML (our own page, not the web at large)

export function parseHTML(html) {
  const doc = new FakeDocument();
  const stack = [doc];
  const top = () => stack[stack.length - 1];
  let i = 0;
  while (i < html.length) {
    if (html.startsWith('<!--', i)) {
      const end = html.indexOf('-->', i);
      i = end < 0 ? html.length : end + 3;
    } else if (html.startsWith('<!', i)) {
      i = html.indexOf('>', i) + 1;
    } else if (html.startsWith('</', i)) {
      const end = html.indexOf('>', i);
      const name = html.slice(i + 2, end).trim().toLowerCase();
      const at = stack.map((n) => n.localName).lastIndexOf(name);
      if (at <= 0) throw new Error(`unexpected </${name}> at ${i}`);
      stack.length = at;
      i = end + 1;
    } else if (html[i] === '<') {
      const tagRe = /<([a-zA-Z][\w-]*)((?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?)*)\s*(\/?)>/y;
      tagRe.lastIndex = i;
      const m = tagRe.exec(html);
      if (!m) throw new Error(`malformed tag at ${i}: ${html.slice(i, i + 40)}`);
      const el = doc.createElement(m[1]);
      const attrRe = /([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/g;
      let a;
      while ((a = attrRe.exec(m[2]))) el.setAttribute(a[1].toLowerCase(), decode(a[2] ?? a[3] ?? a[4] ?? ''));
      top().appendChild(el);
      i = tagRe.lastIndex;
      const name = el.localName;
      if (RAW_TEXT_TAGS.has(name)) {
        const end = html.indexOf(`</${name}`, i);
        if (end > i) el.appendChild(new FakeText(html.slice(i, end)));
        i = html.indexOf('>', end) + 1;
      } else if (!VOID_TAGS.has(name) && m[3] !== '/') {
        stack.push(el);
      }
    } else {
      const end = html.indexOf('<', i);
      const text = html.slice(i, end < 0 ? html.length : end);
      if (text) top().appendChild(new FakeText(decode(text)));
      i = end < 0 ? html.length : end;
    }
  }
  if (stack.length !== 1) throw new Error(`unclosed <${top().localName}>`);
  return doc;
}
