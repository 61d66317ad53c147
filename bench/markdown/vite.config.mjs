// The bench lives outside the front end: its packages come from the front
// end's node_modules.
import { fileURLToPath } from "node:url";
const modules = fileURLToPath(new URL("../../frontend/node_modules/", import.meta.url));
export default {
  resolve: {
    alias: [{ find: /^(react|react-dom|jsdom)(\/.*)?$/, replacement: `${modules}$1$2` }],
  },
};
