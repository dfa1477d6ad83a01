import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { newsItems, plainText } from '../src/assets/news.js';

describe('an article body as plain text', () => {
  const rows = [
    ['The **northern** zone', 'The northern zone'],
    ['_open_ to *all*, ~~closed~~ `now`', 'open to all, closed now'],
    ['keeps some_snake_case', 'keeps some_snake_case'],
    ['See [the map](https://x/map) here', 'See the map here'],
    ['A picture ![alt](https://x/p.png) goes', 'A picture  goes'],
    ['<b>bold</b> <img src=x onerror=alert(1)>', 'bold'],
    ['# Patch 2\n\n\n\n- first\n* second\n> quoted', 'Patch 2\n\n\u2022 first\n\u2022 second\nquoted'],
    ['```\ncode\n```', 'code'],
    ['line\r\nbreak', 'line\nbreak'],
    ['', ''],
  ];
  for (const [markdown, text] of rows) {
    test(JSON.stringify(markdown), () => assert.equal(plainText(markdown), text));
  }
});

test('articles: sorted by order (the server\'s sequence among equals), empty ones and non-objects left out', () => {
  const items = newsItems([
    { badge: ' Hot ', title: 'c', order: 3, description: '' },
    { badge: '', title: 'a', order: 1, description: 'x' },
    null,
    'text',
    { badge: '', title: '', order: 0, description: '' },
    { badge: '', title: 'b', order: 1, description: 'y' },
  ]);
  assert.deepEqual(items, [
    { badge: '', title: 'a', body: 'x' },
    { badge: '', title: 'b', body: 'y' },
    { badge: 'Hot', title: 'c', body: '' },
  ]);
  assert.deepEqual(newsItems(null), []);
  assert.deepEqual(newsItems({ articles: [] }), []);
});
