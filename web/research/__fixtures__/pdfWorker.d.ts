// pdf.js ships no types for its worker module; tests only pass it to pdf.js.
declare module 'pdfjs-dist/legacy/build/pdf.worker.mjs';
