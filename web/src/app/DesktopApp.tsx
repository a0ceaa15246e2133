import { isDesktopShell } from "../shell/detect";
import { BrandMark } from "../ui/BrandMark";

export function DesktopOnlyView() {
  return (
    <main className="desktop-only-view">
      <BrandMark size={56} />
      <h1>Quorin Desktop</h1>
      <p>Diese Oberfläche ist ausschließlich in der signierten Desktop-App verfügbar.</p>
    </main>
  );
}

export function DesktopApp() {
  if (!isDesktopShell()) return <DesktopOnlyView />;
  return (
    <main className="desktop-start-view" data-testid="desktop-start-view">
      <BrandMark size={56} />
      <h1>Quorin</h1>
    </main>
  );
}
