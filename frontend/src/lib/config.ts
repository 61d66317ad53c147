// Build settings of the front end (Vite environment values, see frontend/.env).

const env = import.meta.env;

/** The hosted backend's base URL. */
export const BACKEND_URL: string = env.VITE_BACKEND_URL ?? "";
/** The hosted backend's public anonymous key. */
export const BACKEND_ANON_KEY: string = env.VITE_BACKEND_ANON_KEY ?? "";
/** The product web site's base URL, without a trailing "/". */
export const WEBSITE_URL: string = (env.VITE_WEBSITE_URL ?? "").replace(/\/+$/, "");
/** The provider domain of the hosted backend, treated as sensitive in error texts. */
export const BACKEND_PROVIDER_DOMAIN: string = (env.VITE_BACKEND_PROVIDER_DOMAIN ?? "").toLowerCase();
/** Where crash reports are e-mailed. */
export const SUPPORT_EMAIL: string = env.VITE_SUPPORT_EMAIL ?? "";
