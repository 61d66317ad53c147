// The error boundary around the application and around each screen: a
// rendering failure below it shows the crash view in place of its children.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { ErrorFallbackView } from "./ErrorFallbackView";

interface Props {
  children?: ReactNode;
}
interface State {
  hasError: boolean;
  error: unknown;
  errorInfo: ErrorInfo | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, errorInfo: ErrorInfo) {
    console.error("Uncaught error:", error, errorInfo);
    this.setState({ errorInfo });
  }

  render() {
    if (!this.state.hasError) return this.props.children;
    const error = this.state.error as { message?: unknown; stack?: unknown } | null;
    const message = typeof error?.message === "string" && error.message ? error.message : "An unexpected error occurred";
    const stack =
      (typeof error?.stack === "string" && error.stack) || this.state.errorInfo?.componentStack || "";
    return <ErrorFallbackView message={message} stack={stack} onReload={() => window.location.reload()} />;
  }
}
