// The Markdown renderer and its GitHub-flavoured plugin, loaded on demand.
export { default as Markdown } from 'react-markdown';
export { default as remarkGfm } from 'remark-gfm';
