// The server's news as the page shows it: the articles `fetch_articles` answered, sorted, and
// their Markdown bodies reduced to plain text. The panel shows text only: no markup, no links,
// no pictures reach the page from the server. Pure: runs under Node.

/**
 * The articles worth a place on the screen, sorted by `order` ascending (the server's sequence
 * among equals). An entry without a title and a body, or that is not an object, is left out;
 * a list that is not an array gives none.
 */
export function newsItems(articles) {
  if (!Array.isArray(articles)) return [];
  return articles
    .map((a, index) => ({ a, index }))
    .filter(({ a }) => a && typeof a === 'object')
    .map(({ a, index }) => ({
      badge: typeof a.badge === 'string' ? a.badge.trim() : '',
      title: typeof a.title === 'string' ? a.title.trim() : '',
      body: plainText(typeof a.description === 'string' ? a.description : ''),
      order: Number.isFinite(Number(a.order)) ? Number(a.order) : Number.MAX_SAFE_INTEGER,
      index,
    }))
    .filter((item) => item.title !== '' || item.body !== '')
    .sort((x, y) => x.order - y.order || x.index - y.index)
    .map(({ badge, title, body }) => ({ badge, title, body }));
}

/**
 * A Markdown text as a reader sees it, without the marks: a picture goes away whole, a link
 * keeps its words and loses its address, emphasis, code and heading marks go, quote and list
 * marks at a line's start go, a fence line goes. Line breaks stay (the panel keeps them);
 * runs of blank lines become one.
 */
export function plainText(markdown) {
  const lines = String(markdown).replace(/\r\n?/g, '\n').split('\n');
  const out = [];
  for (let line of lines) {
    if (/^\s*(```|~~~)/.test(line)) continue;
    line = line
      .replace(/!\[[^\]]*\]\([^)]*\)/g, '') // pictures
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1') // links: their words only
      .replace(/<[^>]*>/g, '') // inline HTML tags
      .replace(/^\s{0,3}#{1,6}\s+/, '') // headings
      .replace(/^\s{0,3}>\s?/, '') // quotes
      .replace(/^\s*[-*+]\s+/, '\u2022 ') // bullets read as bullets
      .replace(/(\*\*|\*|~~|`)(\S(?:[^]*?\S)?)\1/g, '$2') // emphasis and code
      .replace(/(^|\W)(__|_)(\S(?:[^]*?\S)?)\2(?=\W|$)/g, '$1$3') // emphasis, not snake_case
      .trim();
    if (line === '' && (out.length === 0 || out[out.length - 1] === '')) continue;
    out.push(line);
  }
  while (out.length > 0 && out[out.length - 1] === '') out.pop();
  return out.join('\n');
}
