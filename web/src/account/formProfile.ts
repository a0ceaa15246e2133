// The profile form's fields, shared by the account screen and the profile page.
export interface FormProfile {
  displayName: string;
  pseudo: string;
  avatarUrl: string;
  email: string;
  primaryPhoneNumber: string;
  requiresProfileCompletion: boolean;
}
