import { Component, type ErrorInfo, type ReactNode } from "react";
import "./boundary.css";

interface Props {
  resetKey: string;
  /** Without a title the failure shows nothing: for parts that draw nothing of their own or only overlays. */
  title?: string;
  message?: string;
  retryLabel?: string;
  /** Offers a way out beside "try again", for a panel that can be closed. */
  onClose?: () => void;
  closeLabel?: string;
  children: ReactNode;
}

interface State {
  failed: boolean;
  resetKey: string;
}

/** Keeps a failing part of a screen from taking the window down; a new reset key shows it again. */
export class FeatureErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.resetKey ? { failed: false, resetKey: props.resetKey } : null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Quorin feature failed", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    if (!this.props.title) return null;
    return (
      <div className="feature-failure" role="alert">
        <strong>{this.props.title}</strong>
        {this.props.message ? <p>{this.props.message}</p> : null}
        <div className="feature-failure__actions">
          <button type="button" className="secondary-button" onClick={() => this.setState({ failed: false })}>
            {this.props.retryLabel}
          </button>
          {this.props.onClose ? (
            <button type="button" className="secondary-button" onClick={this.props.onClose}>
              {this.props.closeLabel}
            </button>
          ) : null}
        </div>
      </div>
    );
  }
}
