// A file imported with "?inline" is its content as a data URL (the page
// bundler and the test runner both inline it).
declare module '*?inline' {
  const dataUrl: string;
  export default dataUrl;
}
