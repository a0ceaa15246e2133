export { WorkspaceTasks, type WorkspaceTasksProps } from "./WorkspaceTasks";
export * from "./model";
