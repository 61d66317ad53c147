/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_BACKEND_URL: string;
  readonly VITE_BACKEND_ANON_KEY: string;
  readonly VITE_WEBSITE_URL: string;
  readonly VITE_BACKEND_PROVIDER_DOMAIN: string;
  readonly VITE_SUPPORT_EMAIL: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
