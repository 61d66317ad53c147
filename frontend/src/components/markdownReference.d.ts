// The examples of the Markdown reference, as its package hands them over.
declare module "commonmark-spec" {
  export const tests: ReadonlyArray<{ markdown: string; html: string; section: string; number: number }>;
}
