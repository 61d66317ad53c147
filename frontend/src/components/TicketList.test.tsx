import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installShellDouble, type ShellDouble } from "../shell/double";
import { installFakeBackend, resetStore } from "../test/helpers";
import { useAppStore, type AppState } from "../store/appStore";
import { TicketList } from "./TicketList";

let shell: ShellDouble;
const LOCAL = [{ id: "a", createdAt: "2026-01-01T00:00:00.000Z", type: "Bug", messageExcerpt: "local only" }];

beforeEach(() => {
  resetStore();
  shell = installShellDouble({ label: "settings", commands: { get_ticket_history: LOCAL } });
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

const flushAsync = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

it("signed out: lists only the local records", async () => {
  installFakeBackend();
  render(<TicketList />);
  fireEvent.click(screen.getByText("Show My Tickets"));
  await flushAsync();
  expect(screen.getByText("[Bug] local only")).toBeInTheDocument();
  expect(screen.queryByLabelText("Open ticket")).toBeNull();
});

it("signed in: merges the backend's rows over the local ones", async () => {
  const fake = installFakeBackend();
  const rows = [{ id: "a", type: "Bug", message_excerpt: "remote copy", github_issue_url: "https://issues/a", created_at: "2026-01-02T00:00:00.000Z" }];
  (fake.client as unknown as { from: unknown }).from = () => ({
    select: () => ({ order: async () => ({ data: rows, error: null }) }),
  });
  useAppStore.setState({ user: { id: "u" } as AppState["user"] });
  render(<TicketList />);
  fireEvent.click(screen.getByText("Show My Tickets"));
  await flushAsync();
  expect(screen.getByText("[Bug] remote copy")).toBeInTheDocument();
  expect(screen.queryByText("[Bug] local only")).toBeNull();
  expect(screen.getByLabelText("Open ticket").getAttribute("rel")).toContain("noreferrer");
  fireEvent.click(screen.getByText("Hide My Tickets"));
  expect(screen.queryByText("[Bug] remote copy")).toBeNull();
});

it("shows an empty list as such", async () => {
  installFakeBackend();
  shell.handle("get_ticket_history", []);
  render(<TicketList />);
  fireEvent.click(screen.getByText("Show My Tickets"));
  await flushAsync();
  expect(screen.getByText("No tickets sent yet.")).toBeInTheDocument();
});

