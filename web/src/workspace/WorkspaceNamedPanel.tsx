/** A panel that only carries its name: an area or panel whose screen is not part of this build yet. */
export function WorkspaceNamedPanel({ name, testId }: { name: string; testId: string }) {
  return (
    <section className="workspace-named-panel" data-testid={testId} aria-label={name}>
      <h2>{name}</h2>
    </section>
  );
}
